/*
 * Builds URL values from file paths or text and derives new ones from them; the derived URLs are
 * new objects and the source stays as it was. The path is kept percent-decoded. A file URL carries
 * no text of its own, so absoluteString rebuilds it from the path and the directory flag. Other
 * schemes keep their text, and the methods that derive a URL edit text and path side by side.
 * Equality and hash both rest on absoluteString.
 */
#include "Foundation/NSURL.hpp"

#include "Foundation/Hasher.hpp"

#include <filesystem>

using vistello::Hasher;

namespace {
bool isUnreserved(unsigned char c)
{
    // The slash counts as unreserved here because whole paths are encoded at once and their
    // separators must survive.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

std::string percentEncode(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // The unsigned type matters: a byte above 127 would be negative as a signed char and c >> 4
    // would index outside the digits. A space (0x20) becomes %20, and the two UTF-8 bytes C3 A9
    // become %C3%A9.
    for (unsigned char c : path) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes in one pass and does not look at its own output again, so "%2541" gives "%41" and not
// "A". A percent sign without two hex digits after it is kept as it stands: "100%" and "%zz" come
// back unchanged.
std::string percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Drops trailing slashes (but keeps "/" itself).
std::string trimTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}
} // namespace

// Stores the parts unchecked. Callers pass a decoded path, and for file URLs a path without
// trailing slashes and an empty text.
NSURL::NSURL(std::string scheme, std::string path, bool isDirectory, std::string text)
    : scheme_(std::move(scheme)), path_(std::move(path)), isDirectory_(isDirectory), text_(std::move(text))
{
}

std::shared_ptr<NSURL> NSURL::fileURLWithPath(const std::string& path, bool isDirectory)
{
    std::string absolute = path;
    // A relative path is resolved against the current directory now, so a later change of
    // directory does not move the URL. An empty path gives the current directory itself.
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        absolute = (ec ? std::string("/") : cwd.string()) + (absolute.empty() ? "" : "/" + absolute);
    }
    // The trailing slash has to be read before it is trimmed, since the flag is all that remembers
    // it. The disk is not consulted: "/tmp/a/" is a directory by its spelling alone.
    const bool markedDirectory = isDirectory || (absolute.size() > 1 && absolute.back() == '/');
    return std::make_shared<NSURL>("file", trimTrailingSlashes(absolute), markedDirectory, std::string());
}

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return nullptr;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A scheme starts with a letter; digits, plus, minus and dot are accepted only from the
        // second character on.
        const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) {
            return nullptr;
        }
    }
    std::string scheme = text.substr(0, colon);
    // Schemes compare without regard to case, so "FILE:" must reach the test for "file" below in
    // lower case.
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    std::string rest = text.substr(colon + 1);
    std::string path = rest;
    // After "//" comes the host, which is not part of the path: "//host/a/b" gives "/a/b", and
    // "//host" gives an empty path.
    if (rest.rfind("//", 0) == 0) {
        const auto slash = rest.find('/', 2);
        path = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    // Cut before decoding, so that an encoded question mark (%3F) stays part of the path instead
    // of starting a query.
    const auto query = path.find_first_of("?#");
    if (query != std::string::npos) {
        path.resize(query);
    }
    if (scheme == "file") {
        std::string decoded = percentDecode(path);
        if (decoded.empty() || decoded.front() != '/') {
            return nullptr;
        }
        const bool dir = decoded.size() > 1 && decoded.back() == '/';
        return std::make_shared<NSURL>("file", trimTrailingSlashes(decoded), dir, std::string());
    }
    const bool dir = !path.empty() && path.back() == '/';
    return std::make_shared<NSURL>(scheme, percentDecode(path), dir, text);
}

std::string NSURL::lastPathComponent() const
{
    // For "/a/b/" the result is "b". The root has no name of its own and comes back as "/".
    std::string p = trimTrailingSlashes(path_);
    if (p.empty() || p == "/") {
        return p;
    }
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string NSURL::pathExtension() const
{
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension, and a final dot has nothing after it:
    // ".profile" and "a." give an empty result, "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return {};
    }
    return last.substr(dot + 1);
}

std::string NSURL::absoluteString() const
{
    if (!isFileURL()) {
        return text_;
    }
    std::string s = "file://" + percentEncode(path_);
    // The root already ends in a slash; a second one would change the text.
    if (isDirectory_ && path_ != "/") {
        s.push_back('/');
    }
    return s;
}

std::shared_ptr<NSURL> NSURL::URLByAppendingPathComponent(const std::string& component, bool isDirectory) const
{
    std::string comp = component;
    // Leading slashes go because the joins below add their own separator.
    while (!comp.empty() && comp.front() == '/') {
        comp.erase(comp.begin());
    }
    if (isFileURL()) {
        std::string p = path_ == "/" ? "/" + comp : path_ + "/" + comp;
        const bool dir = isDirectory || (p.size() > 1 && p.back() == '/');
        return std::make_shared<NSURL>("file", trimTrailingSlashes(p), dir, std::string());
    }
    std::string text = text_;
    if (text.empty() || text.back() != '/') {
        text.push_back('/');
    }
    // The text takes the encoded component while the path below takes the raw one, which keeps the
    // path decoded.
    text += percentEncode(comp);
    if (isDirectory) {
        text.push_back('/');
    }
    std::string p = path_;
    if (p.empty() || p.back() != '/') {
        p.push_back('/');
    }
    return std::make_shared<NSURL>(scheme_, p + comp, isDirectory, text);
}

std::shared_ptr<NSURL> NSURL::URLByAppendingPathExtension(const std::string& extension) const
{
    if (isFileURL()) {
        return std::make_shared<NSURL>("file", path_ + "." + extension, isDirectory_, std::string());
    }
    std::string text = text_;
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return std::make_shared<NSURL>(scheme_, trimTrailingSlashes(path_) + "." + extension, false,
                                   text + "." + extension);
}

std::shared_ptr<NSURL> NSURL::URLByDeletingLastPathComponent() const
{
    if (!isFileURL()) {
        const auto slash = text_.rfind('/', text_.size() > 1 ? text_.size() - 2 : 0);
        const std::string text = slash == std::string::npos ? text_ : text_.substr(0, slash + 1);
        const auto pslash = path_.rfind('/');
        return std::make_shared<NSURL>(scheme_, pslash == std::string::npos ? "/" : path_.substr(0, pslash + 1), true,
                                       text);
    }
    // The root is its own parent.
    if (path_ == "/") {
        return std::make_shared<NSURL>("file", "/", true, std::string());
    }
    const auto slash = path_.rfind('/');
    // A slash at index 0 means the parent is the root: "/a" gives "/", while "/a/b" gives "/a".
    std::string parent = slash == 0 || slash == std::string::npos ? "/" : path_.substr(0, slash);
    return std::make_shared<NSURL>("file", parent, true, std::string());
}

bool NSURL::isEqual(const NSObject* other) const
{
    // The cast yields null for a null argument or another class, so both compare unequal. As the
    // text includes the closing slash, "/a" as a directory differs from "/a" as a file.
    auto* o = dynamic_cast<const NSURL*>(other);
    return o && o->absoluteString() == absoluteString();
}

std::size_t NSURL::hash() const
{
    // Must use the same string as isEqual, so that equal URLs have equal hashes.
    Hasher h;
    h.combine(absoluteString());
    return h.finalize();
}
