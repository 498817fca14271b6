/*
 * Keeps a host's picture as a file and reads it back at a chosen size. Building from an image
 * settles the target file first, then encodes and writes the JPEG, or clears the target when there
 * is nothing to write. Reading opens the file at the URL on each call, so it shows what is on disk
 * at that moment and not the image once passed in.
 */
#include "Fotavia/Models/AssetData.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/NSFileManager.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/JPEGEncoder.hpp"

#include <optional>
#include <vector>

using vistello::encodeJPEG;
using vistello::objectsEqual;
using vistello::PropertyList;
using vistello::writeFileAtomically;

namespace Fotavia {

AssetData::AssetData(std::shared_ptr<const NSURL> url, std::string localIdentifier, PHAssetMediaType mediaType,
                     CGSize size, double duration, std::optional<NSDate> creationDate,
                     std::optional<NSDate> modificationDate)
    : url_(std::move(url)), localIdentifier_(std::move(localIdentifier)), mediaType_(mediaType), size_(size),
      duration_(duration), creationDate_(creationDate), modificationDate_(modificationDate)
{
}

namespace {

// The caller's URL wins; otherwise the same identifier always leads to the same file in the
// temporary folder, so storing it again replaces the earlier picture.
std::shared_ptr<const NSURL> targetFile(const std::string& localIdentifier, std::shared_ptr<const NSURL> url)
{
    if (url) {
        return url;
    }
    const auto folder = NSFileManager::defaultManager()->temporaryDirectory();
    return folder->URLByAppendingPathComponent(AssetData::temporaryFileName(localIdentifier))
        ->URLByAppendingPathExtension("jpg");
}

void removeFile(const NSURL& target)
{
    const auto& files = *NSFileManager::defaultManager();
    bool isDirectory = false;
    // Removing a directory would take its contents along, so it is left in place.
    if (files.fileExistsAtPath(target.path(), isDirectory) && isDirectory) {
        return;
    }
    // A dangling link does not "exist" but is still removed.
    files.removeItemAtURL(target);
}

} // namespace

std::string AssetData::temporaryFileName(const std::string& localIdentifier)
{
    // As a path component, "." or ".." would mean the folder itself or its parent, so the dots are
    // escaped. An identifier that already reads "%2E" becomes "%252E" and does not collide.
    if (localIdentifier == ".") {
        return "%2E";
    }
    if (localIdentifier == "..") {
        return "%2E%2E";
    }
    std::string name;
    name.reserve(localIdentifier.size());
    for (const char c : localIdentifier) {
        // Escaping the percent sign itself keeps different identifiers apart: "a/b" becomes
        // "a%2Fb", while "a%2Fb" becomes "a%252Fb".
        if (c == '%') {
            name += "%25";
        } else if (c == '/') {
            name += "%2F";
        } else if (c == '\0') {
            name += "%00";
        } else {
            name += c;
        }
    }
    return name;
}

// url_ is declared before localIdentifier_, so targetFile reads the identifier before it is moved
// away. Swapping the two fields would name the file after a moved-from string.
AssetData::AssetData(const std::shared_ptr<const UIImage>& image, std::string localIdentifier,
                     std::shared_ptr<const NSURL> url)
    : url_(targetFile(localIdentifier, std::move(url))), localIdentifier_(std::move(localIdentifier)),
      mediaType_(PHAssetMediaType::image), size_{0, 0}, duration_(0)
{
    // The name is predictable (a shared temporary folder), so the bytes go to a new file renamed over
    // it: whatever is planted there (a link to another file) is replaced, never written through, and a
    // failed write leaves the previous file as it was.
    std::optional<std::vector<std::uint8_t>> data;
    // data stays empty both without a bitmap and when encoding fails; either way the old file is
    // cleared below, so it cannot pass for this image.
    if (image && image->cgImage()) {
        data = encodeJPEG(*image->cgImage(), 1.0);
    }
    if (data) {
        writeFileAtomically(url_->path(), *data);
    } else {
        removeFile(*url_);
    }
    // The size comes from the image and not from the file, so it is set even when encoding or
    // writing failed.
    if (image) {
        size_ = image->size();
    }
}

std::shared_ptr<UIImage> AssetData::image(std::optional<std::int64_t> maxDimension) const
{
    // The cast only fits the parameter type of the call; url_ is held as const.
    auto source = CGImageSourceCreateWithURL(std::const_pointer_cast<NSURL>(url_));
    if (!source) {
        return nullptr;
    }
    CGImageSourceOptions options{
        {kCGImageSourceShouldAllowFloat, PropertyList(true)},
        {kCGImageSourceCreateThumbnailWithTransform, PropertyList(true)},
    };
    // Without a limit, no maximum size is passed to the image source.
    if (maxDimension) {
        options[kCGImageSourceThumbnailMaxPixelSize] = PropertyList(*maxDimension);
    }
    auto thumbnail = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
    if (!thumbnail) {
        return nullptr;
    }
    // At scale 1.0 the image's size in points equals its size in pixels.
    return std::make_shared<UIImage>(std::move(thumbnail), 1.0);
}

bool AssetData::operator==(const AssetData& other) const
{
    return objectsEqual(url_, other.url_) && localIdentifier_ == other.localIdentifier_ &&
           mediaType_ == other.mediaType_ && size_.width == other.size_.width && size_.height == other.size_.height &&
           duration_ == other.duration_ && creationDate_ == other.creationDate_ &&
           modificationDate_ == other.modificationDate_;
}

} // namespace Fotavia
