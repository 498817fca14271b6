#pragma once

#include "Foundation/NSObject.hpp"

#include <memory>
#include <string>

// An immutable URL. File URLs carry a plain path (any bytes but NUL; no percent-decoding needed);
// other URLs keep their text as given. Equal when their absolute strings are equal.
class NSURL final : public NSObject {
public:
    // A file URL for `path`. A relative path is made absolute against the current directory.
    // `isDirectory` marks the URL as a directory (a trailing "/" in its absolute string).
    static std::shared_ptr<NSURL> fileURLWithPath(const std::string& path, bool isDirectory = false);
    // Parses `text` as a URL with a scheme ("https://...", "file:///..."); null when it has none.
    static std::shared_ptr<NSURL> URLWithString(const std::string& text);

    bool isFileURL() const { return scheme_ == "file"; }
    const std::string& scheme() const { return scheme_; }
    // File URLs: the path without a trailing "/" (except for "/" itself). Others: the path part.
    const std::string& path() const { return path_; }
    bool hasDirectoryPath() const { return isDirectory_; }
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    std::string absoluteString() const;

    std::shared_ptr<NSURL> URLByAppendingPathComponent(const std::string& component, bool isDirectory = false) const;
    std::shared_ptr<NSURL> URLByAppendingPathExtension(const std::string& extension) const;
    std::shared_ptr<NSURL> URLByDeletingLastPathComponent() const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "NSURL"; }

    // Use the factories.
    NSURL(std::string scheme, std::string path, bool isDirectory, std::string text);

private:
    std::string scheme_;
    std::string path_;
    bool isDirectory_;
    std::string text_; // non-file URLs: the text as given
};
