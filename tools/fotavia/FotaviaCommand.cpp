#include "FotaviaCommand.hpp"

#include "Fotavia/Fotavia.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/NSFileManager.hpp"
#include "Foundation/TerminalText.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "ImageIO/PNGEncoder.hpp"
#include "ImageIO/VideoPosterFrame.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Photos/PHPlatform.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <optional>
#include <ostream>
#include <set>

using vistello::ConditionVariable;
using vistello::encodeJPEG;
using vistello::encodePNG;
using vistello::IndexSet;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::quotedForTerminal;
using vistello::videoPosterFrame;
using vistello::writeFileAtomically;

using namespace Fotavia;

namespace {

constexpr const char* kUsage = R"(usage: fotavia [--app-id ID] [--library DIR] COMMAND ...

Commands:
  albums                               list the albums with their counts per media type
  album ALBUM                          list an album's assets (ALBUM: identifier, unique prefix or title)
  watch [--changes N]                  print every library change as it is processed (stop after N)
  image ASSET-ID [--max-size N] -o OUT  (ASSET-ID: the identifier or a unique prefix)
                                       fetch a library asset's image and write it (OUT ending in
                                       .jpg, .jpeg or .png chooses the format)
  image --file PATH [--max-size N] -o OUT
                                       the same for a picture file, or a video's first frame
  store-jpeg IMAGE --id ID             store a picture as a file-based asset's JPEG

Options:
  --app-id ID     the application identity asked for access (default "fotavia")
  --library DIR   the photo library folder (default $PHOTO_LIBRARY or the usual place)
  -h, --help      this text
  --version       the version

Every image delivery is printed with its result information.
)";

std::optional<std::int64_t> parseCount(const std::string& text)
{
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 1) {
        return std::nullopt;
    }
    return value;
}

std::string flag(const std::optional<bool>& value)
{
    return value ? (*value ? "true" : "false") : "-";
}

std::string describe(const PHImageManager::ResultUserInfo& info)
{
    std::string text = "inCloud=" + flag(info.resultWasInCloudErrorFlag) + " degraded=" + flag(info.resultIsDegraded) +
                       " requestId=" + (info.requestId ? std::to_string(*info.requestId) : "-") +
                       " cancelled=" + flag(info.requestWasCancelled) + " error=";
    text += info.error ? info.error->domain() + "/" + std::to_string(info.error->code()) + " (" +
                             info.error->localizedDescription() + ")"
                       : "-";
    return text;
}

// Positions as ranges: "none", "4", "0-499", "0-2, 7, 9-12".
std::string ranges(const IndexSet& set)
{
    std::string text;
    std::optional<std::size_t> first, last;
    auto flush = [&] {
        if (first) {
            text += (text.empty() ? "" : ", ") + std::to_string(*first);
            if (*last != *first) {
                text += "-" + std::to_string(*last);
            }
        }
    };
    for (const auto position : set) {
        if (last && position == *last + 1) {
            last = position;
            continue;
        }
        flush();
        first = last = position;
    }
    flush();
    return text.empty() ? "none" : text;
}

std::string statusName(PHAuthorizationStatus status)
{
    switch (status) {
    case PHAuthorizationStatus::notDetermined:
        return "notDetermined";
    case PHAuthorizationStatus::restricted:
        return "restricted";
    case PHAuthorizationStatus::denied:
        return "denied";
    case PHAuthorizationStatus::authorized:
        return "authorized";
    case PHAuthorizationStatus::limited:
        return "limited";
    }
    return std::to_string(static_cast<std::int64_t>(status));
}

// "1 asset", "2 assets".
std::string counted(std::int64_t count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string title(const Album& album)
{
    return album.localizedTitle().value_or("(untitled)");
}

// Reports each processed change from the manager's state: every snapshot stamped with a change it has
// not reported yet is compared with the last one reported (albums in and out, renames, and each
// album's content change from its previous version). The report runs in the state callback, on the
// thread that wrote the state (the library's delivery thread).
class ChangeReporter {
public:
    explicit ChangeReporter(std::ostream& out) : out_(out) {}

    void observe(const PhotoLibraryState& state)
    {
        if (!state.photoLibrary) {
            return;
        }
        MutexLock lock(mutex_);
        if (!reported_) {
            reported_ = state.photoLibrary;
            return;
        }
        const auto change = state.photoLibrary->lastPHChange();
        if (!change || change == reported_->lastPHChange()) {
            return; // a fetch under way, or the same change stamped again
        }
        report(*reported_, *state.photoLibrary);
        reported_ = state.photoLibrary;
        ++changes_;
        cv_.notifyAll();
    }

    // A line of the command's own, written between reports (a delivery may be reporting meanwhile).
    void say(const std::string& line)
    {
        MutexLock lock(mutex_);
        out_ << line << "\n";
        out_.flush();
    }

    void waitForChanges(std::int64_t count)
    {
        MutexLock lock(mutex_);
        cv_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) { return changes_ >= count; });
    }

private:
    void report(const PhotoLibrary& before, const PhotoLibrary& after) VISTELLO_REQUIRES(mutex_)
    {
        out_ << "change " << changes_ + 1 << ":\n";
        const std::vector<Album>& old = before.albums;
        const std::vector<Album>& now = after.albums;
        auto find = [](const std::vector<Album>& list, const std::string& id) -> const Album* {
            for (const auto& album : list) {
                if (album.localIdentifier() == id) {
                    return &album;
                }
            }
            return nullptr;
        };
        bool any = false;
        for (const auto& album : now) {
            const Album* previous = find(old, album.localIdentifier());
            if (!previous) {
                out_ << "  album inserted: " << title(album) << " (" << counted(album.assetCount(), "asset") << ")\n";
                any = true;
                continue;
            }
            if (previous->localizedTitle() != album.localizedTitle()) {
                out_ << "  album renamed: " << title(*previous) << " -> " << title(album) << "\n";
                any = true;
            }
            if (auto details = album.contentChangeDetails(*previous);
                details && (details->insertedIndexes.count() > 0 || details->removedIndexes.count() > 0)) {
                out_ << "  " << title(album) << ": inserted " << ranges(details->insertedIndexes) << " removed "
                     << ranges(details->removedIndexes) << "\n";
                any = true;
            }
        }
        for (const auto& album : old) {
            if (!find(now, album.localIdentifier())) {
                out_ << "  album removed: " << title(album) << "\n";
                any = true;
            }
        }
        if (!any) {
            out_ << "  no album or content changes\n";
        }
        out_.flush();
    }

    std::ostream& out_;
    Mutex mutex_;
    ConditionVariable cv_;
    std::optional<PhotoLibrary> reported_ VISTELLO_GUARDED_BY(mutex_);
    std::int64_t changes_ VISTELLO_GUARDED_BY(mutex_) = 0;
};

// Collects deliveries of one request until its last one (a final image, a failure or a cancellation).
class Deliveries {
public:
    explicit Deliveries(std::ostream& out) : out_(out) {}

    PhotoLibraryImageManager::ResultHandler handler()
    {
        return [this](const ImageResult& result, const PHImageManager::ResultUserInfo& info) {
            MutexLock lock(mutex_);
            out_ << "delivery: " << describe(info);
            if (auto image = result.image()) {
                out_ << " image=" << image->cgImage()->width() << "x" << image->cgImage()->height();
            }
            out_ << "\n";
            out_.flush();
            if (!result.image() || info.resultIsDegraded != true) {
                last_ = result.image();
                done_ = true;
                cv_.notifyAll();
            }
        };
    }
    std::shared_ptr<UIImage> waitForLast()
    {
        MutexLock lock(mutex_);
        cv_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) { return done_; });
        return last_;
    }

private:
    std::ostream& out_;
    Mutex mutex_;
    ConditionVariable cv_;
    bool done_ VISTELLO_GUARDED_BY(mutex_) = false;
    std::shared_ptr<UIImage> last_ VISTELLO_GUARDED_BY(mutex_);
};

enum class OutputFormat { jpeg, png };

std::optional<OutputFormat> formatFor(const std::string& path)
{
    auto extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (extension == ".jpg" || extension == ".jpeg") {
        return OutputFormat::jpeg;
    }
    if (extension == ".png") {
        return OutputFormat::png;
    }
    return std::nullopt;
}

bool writeImage(const CGImage& image, OutputFormat format, const std::string& path, std::ostream& err)
{
    auto bytes = format == OutputFormat::png ? encodePNG(image) : encodeJPEG(image, 0.9);
    if (!bytes) {
        err << "fotavia: cannot encode the image as " << (format == OutputFormat::png ? "PNG" : "JPEG") << "\n";
        return false;
    }
    // A new file renamed over the old one: a failed write (a full disk) leaves the old file whole.
    std::shared_ptr<NSError> error;
    if (!writeFileAtomically(path, *bytes, &error)) {
        err << "fotavia: " << (error ? error->localizedDescription() : "cannot write " + path) << "\n";
        return false;
    }
    return true;
}

// Why a file given with --file cannot be read, or nothing when it can be opened.
std::optional<std::string> unreadable(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return "no such file";
    }
    if (ec) {
        return ec.message();
    }
    if (std::filesystem::is_directory(status)) {
        return "it is a folder";
    }
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        return "not readable (permission denied)";
    }
    return std::nullopt;
}

} // namespace

int FotaviaCommand::usageError(const std::string& message)
{
    err_ << "fotavia: " << message << "\n(see fotavia --help)\n";
    return 2;
}

int FotaviaCommand::run(const std::vector<std::string>& arguments)
{
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        if (a == "-h" || a == "--help") {
            out_ << kUsage;
            return 0;
        }
        if (a == "--version") {
            out_ << "fotavia " << reinterpret_cast<const char*>(FotaviaVersionString) << "\n";
            return 0;
        }
        if (a == "--app-id" || a == "--library") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return usageError(a + " needs a value");
            }
            (a == "--app-id" ? appId_ : libraryPath_) = arguments[++i];
            continue;
        }
        break;
    }
    if (i >= arguments.size()) {
        return usageError("no command given");
    }
    const std::string& command = arguments[i];
    const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    for (const auto& a : rest) {
        if (a == "-h" || a == "--help") {
            out_ << kUsage;
            return 0;
        }
    }
    if (command == "albums") {
        if (!rest.empty()) {
            return usageError("albums takes no arguments, got '" + rest[0] + "'");
        }
        return albums();
    }
    if (command == "album") {
        if (rest.size() != 1) {
            return usageError("album needs one ALBUM (identifier, unique prefix or title)");
        }
        return album(rest[0]);
    }
    if (command == "watch") {
        return watch(rest);
    }
    if (command == "image") {
        return image(rest);
    }
    if (command == "store-jpeg") {
        return storeJPEG(rest);
    }
    return usageError("unknown command '" + command + "'");
}

bool FotaviaCommand::openLibrary()
{
    PHPhotoLibrary::setApplicationIdentifier(appId_);
    // Never creates one: a folder without a library is an error, as for photolib.
    const auto path = libraryPath_.empty() ? PHPhotoLibrary::defaultLibraryPath() : libraryPath_;
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(path, false, error);
    if (!library) {
        err_ << "fotavia: " << (error ? error->localizedDescription() : "cannot open the photo library " + path)
             << "\n";
        return false;
    }
    PHPlatform::install(PHPlatform::forLibrary(library));
    std::promise<PHAuthorizationStatus> answer;
    auto probe = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    probe->requestAuthorization([&answer](PHAuthorizationStatus status) { answer.set_value(status); });
    const auto status = answer.get_future().get();
    if (!allowsAccess(status)) {
        err_ << "fotavia: no access to the photo library for \"" << appId_ << "\" (status " << statusName(status)
             << ").\nGrant it with: photolib access set " << appId_ << " authorized\n";
        return false;
    }
    return true;
}

std::optional<PhotoLibrary> FotaviaCommand::fetchLibrary()
{
    if (!openLibrary()) {
        return std::nullopt;
    }
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    // With access already decided the fetches run here, on this thread: a store that cannot be read (damaged
    // pages of an album's members) is noted for it, and is an error rather than albums shown empty.
    PHCommandSupport::clearReadFailure();
    manager->fetchPhotoLibrary(false);
    if (const auto failure = PHCommandSupport::readFailure()) {
        err_ << "fotavia: " << quotedForTerminal(*failure) << "\n";
        return std::nullopt;
    }
    auto library = manager->photoLibrary();
    if (!library) {
        err_ << "fotavia: the photo library gave no albums\n";
    }
    return library;
}

int FotaviaCommand::albums()
{
    const auto library = fetchLibrary();
    if (!library) {
        return 1;
    }
    for (const auto& album : library->albums) {
        out_ << title(album) << "\t" << counted(album.assetCount(), "asset") << ": "
             << counted(album.assets().countOfAssets(PHAssetMediaType::image), "image") << ", "
             << counted(album.assets().countOfAssets(PHAssetMediaType::video), "video") << ", "
             << album.assets().countOfAssets(PHAssetMediaType::audio) << " audio\t" << album.localIdentifier() << "\n";
    }
    return 0;
}

int FotaviaCommand::album(const std::string& name)
{
    const auto library = fetchLibrary();
    if (!library) {
        return 1;
    }
    // The identifier, else a unique prefix of one, else a unique title.
    std::vector<const Album*> byPrefix, byTitle;
    const Album* found = nullptr;
    for (const auto& candidate : library->albums) {
        if (candidate.localIdentifier() == name) {
            found = &candidate;
            break;
        }
        if (candidate.localIdentifier().starts_with(name)) {
            byPrefix.push_back(&candidate);
        }
        if (candidate.localizedTitle() == name) {
            byTitle.push_back(&candidate);
        }
    }
    if (!found) {
        const auto& matches = byPrefix.size() == 1 || byTitle.empty() ? byPrefix : byTitle;
        if (matches.size() != 1) {
            err_ << "fotavia: " << (matches.empty() ? "no album " : "more than one album matches ") << name
                 << " in the photo library\n";
            return 1;
        }
        found = matches.front();
    }
    const auto assets = found->assets();
    out_ << title(*found) << "\t" << counted(assets.count(), "asset") << "\t" << found->localIdentifier() << "\n";
    for (std::int64_t i = 0; i < assets.count(); ++i) {
        const auto asset = assets[i];
        const auto type = asset.mediaType();
        out_ << i << "\t" << asset.localIdentifier() << "\t"
             << (type == PHAssetMediaType::image   ? "image"
                 : type == PHAssetMediaType::video ? "video"
                 : type == PHAssetMediaType::audio ? "audio"
                                                   : "unknown")
             << "\t" << static_cast<std::int64_t>(asset.size().width) << "x"
             << static_cast<std::int64_t>(asset.size().height) << "\n";
    }
    return 0;
}

int FotaviaCommand::watch(const std::vector<std::string>& arguments)
{
    std::optional<std::int64_t> limit;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--changes" && i + 1 < arguments.size()) {
            limit = parseCount(arguments[++i]);
            if (!limit) {
                return usageError("--changes needs a positive whole number, got '" + arguments[i] + "'");
            }
        } else {
            return usageError("watch: unexpected argument '" + arguments[i] + "'");
        }
    }
    if (!openLibrary()) {
        return 1;
    }
    ChangeReporter reporter(out_);
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    auto observation = manager->observeState([&reporter](const PhotoLibraryState& state) { reporter.observe(state); });
    manager->fetchPhotoLibrary(true);
    const auto library = manager->photoLibrary();
    reporter.say("watching " + std::to_string(library ? library->albums.size() : 0) + " albums" +
                 (limit ? " for " + std::to_string(*limit) + " changes" : std::string(" (Ctrl-C to stop)")));
    reporter.waitForChanges(limit.value_or(std::numeric_limits<std::int64_t>::max()));
    observation.cancel(); // before the reporter goes: a delivery may still be writing the state
    return 0;
}

int FotaviaCommand::image(const std::vector<std::string>& arguments)
{
    std::optional<std::string> assetId, file, output;
    std::optional<std::int64_t> maxSize;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--file" && hasValue) {
            file = arguments[++i];
        } else if (a == "--max-size" && hasValue) {
            maxSize = parseCount(arguments[++i]);
            if (!maxSize) {
                return usageError("--max-size needs a positive whole number, got '" + arguments[i] + "'");
            }
        } else if ((a == "-o" || a == "--output") && hasValue) {
            output = arguments[++i];
        } else if (!a.starts_with("-") && !assetId) {
            assetId = a;
        } else {
            return usageError("image: unexpected argument '" + a + "'");
        }
    }
    if (static_cast<bool>(assetId) == static_cast<bool>(file)) {
        return usageError("image needs either an ASSET-ID or --file PATH");
    }
    if (!output) {
        return usageError("image needs -o OUT (.jpg, .jpeg or .png)");
    }
    const auto format = formatFor(*output);
    if (!format) {
        return usageError("-o " + *output + ": the name must end in .jpg, .jpeg or .png (the format written)");
    }
    if (file) {
        if (auto why = unreadable(*file)) {
            err_ << "fotavia: cannot read " << *file << ": " << *why << "\n";
            return 1;
        }
    }
    const CGSize target =
        maxSize ? CGSize{static_cast<double>(*maxSize), static_cast<double>(*maxSize)} : PHImageManagerMaximumSize;
    auto manager = PhotoLibraryImageManager::shared();
    Deliveries deliveries(out_);
    if (file) {
        Asset asset(AssetData(NSURL::fileURLWithPath(*file), *file, PHAssetMediaType::image, {}, 0, std::nullopt,
                              std::nullopt));
        manager->requestImage(asset, target, PHImageContentMode::aspectFit, manager->defaultImageRequestOption(),
                              deliveries.handler());
    } else {
        if (!openLibrary()) {
            return 1;
        }
        // The identifier, or a prefix that names one asset.
        std::shared_ptr<PHAsset> found;
        std::size_t matches = 0;
        auto all = PHPhotoLibrary::sharedPhotoLibrary()->fetchAllAssets();
        all->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& asset, std::int64_t, bool& stop) {
            const auto id = asset->localIdentifier();
            if (id == *assetId) {
                found = asset;
                matches = 1;
                stop = true;
            } else if (id.starts_with(*assetId)) {
                found = asset;
                ++matches;
            }
        });
        if (matches != 1) {
            err_ << "fotavia: " << (matches == 0 ? "no asset " : "more than one asset starts with ") << *assetId
                 << " in the photo library\n";
            return 1;
        }
        manager->requestImage(Asset(found), target, PHImageContentMode::aspectFit, manager->defaultImageRequestOption(),
                              deliveries.handler());
    }
    auto image = deliveries.waitForLast();
    std::shared_ptr<const CGImage> picture = image ? image->cgImage() : nullptr;
    if (!picture && file) {
        // Not a picture: a video gives its first frame, as library videos do.
        picture = videoPosterFrame(NSURL::fileURLWithPath(*file), static_cast<std::size_t>(maxSize.value_or(0)));
        if (picture) {
            out_ << "poster frame: " << picture->width() << "x" << picture->height() << "\n";
        }
    }
    if (!picture) {
        if (file) {
            err_ << "fotavia: cannot read " << *file << ": not a picture or video fotavia can decode\n";
        } else {
            err_ << "fotavia: no image for " << *assetId << "\n";
        }
        return 1;
    }
    if (!writeImage(*picture, *format, *output, err_)) {
        return 1;
    }
    out_ << "wrote " << *output << " (" << picture->width() << "x" << picture->height() << ")\n";
    return 0;
}

int FotaviaCommand::storeJPEG(const std::vector<std::string>& arguments)
{
    std::optional<std::string> input, identifier;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--id" && i + 1 < arguments.size()) {
            identifier = arguments[++i];
        } else if (!arguments[i].starts_with("-") && !input) {
            input = arguments[i];
        } else {
            return usageError("store-jpeg: unexpected argument '" + arguments[i] + "'");
        }
    }
    if (!input || !identifier) {
        return usageError("store-jpeg needs IMAGE and --id ID");
    }
    AssetData source(NSURL::fileURLWithPath(*input), *input, PHAssetMediaType::image, {}, 0, std::nullopt,
                     std::nullopt);
    auto image = source.image(std::nullopt);
    if (!image) {
        err_ << "fotavia: cannot read " << *input << " as a picture\n";
        return 1;
    }
    AssetData stored(image, *identifier);
    if (!NSFileManager::defaultManager()->fileExistsAtPath(stored.url()->path())) {
        err_ << "fotavia: could not store " << stored.url()->path() << "\n";
        return 1;
    }
    out_ << "stored " << stored.localIdentifier() << " at " << stored.url()->path() << " (" << stored.size().width
         << "x" << stored.size().height << ")\n";
    return 0;
}
