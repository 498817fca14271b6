#pragma once

#include "Foundation/Result.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "Photos/Photos.hpp"
#include "TemporaryFolder.hpp"
#include "Waiting.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// A scratch folder removed at the end of the test.
using ScratchFolder = TemporaryFolder;

// The value of a store call that the test needs to succeed; a failure ends the test with its cause.
template <class T> T valueOf(vistello::Result<T> result)
{
    if (!result) {
        throw std::runtime_error(result.error().describe());
    }
    return std::move(result).value();
}
inline void valueOf(const vistello::Result<void>& result)
{
    if (!result) {
        throw std::runtime_error(result.error().describe());
    }
}

// Takes a store back to what schema 5 had (tests that write older stores undo the later steps first): the
// smart-album index, Recently Deleted, the camera, lens and place columns, and the capture time's offset.
inline constexpr const char* kUndoSchemaAfter5 =
    "DROP INDEX assets_kind; DROP TABLE deleted_members; DROP TABLE deleted_assets;"
    "ALTER TABLE assets DROP COLUMN camera_make; ALTER TABLE assets DROP COLUMN camera_model;"
    "ALTER TABLE assets DROP COLUMN lens_model; ALTER TABLE assets DROP COLUMN latitude;"
    "ALTER TABLE assets DROP COLUMN longitude; ALTER TABLE assets DROP COLUMN creation_offset;";

// A small JPEG picture whose pixels depend on `seed`, so every seed gives different content.
inline std::string writePicture(const std::filesystem::path& file, int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::uint32_t v = random() | 0xff000000u;
        std::memcpy(pixels.data() + i, &v, 4);
    }
    const CGImage image(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                        static_cast<std::size_t>(width) * 4, std::move(pixels));
    const auto jpeg = vistello::encodeJPEG(image, 0.9);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return file.string();
}

// Collects delivered changes; waits for one with a deadline (only to avoid hanging).
class RecordingObserver : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override { changes_.add(change); }
    // The `count`th change (1-based), or null when it does not come in time.
    std::shared_ptr<PHChange> waitFor(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(20))
    {
        const auto changes = changes_.waitForCount(count, deadline);
        return changes.size() >= count ? changes[count - 1] : nullptr;
    }
    std::size_t count() const { return changes_.count(); }

private:
    Collector<std::shared_ptr<PHChange>> changes_;
};

template <class T> std::vector<std::string> identifiersOf(const PHFetchResult<T>& result)
{
    std::vector<std::string> ids;
    result.enumerateObjectsUsingBlock(
        [&](const std::shared_ptr<T>& object, std::int64_t, bool&) { ids.push_back(object->localIdentifier()); });
    return ids;
}

inline std::shared_ptr<PHPhotoLibrary> openScratchLibrary(const ScratchFolder& folder)
{
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath((folder.path() / "lib").string(), true, error);
    return library;
}
