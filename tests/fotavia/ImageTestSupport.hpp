#pragma once

#include "TemporaryFolder.hpp"
#include "UIKit/UIImage.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Four flat quadrants (red, green / blue, white) of w x h pixels at the given scale.
inline std::shared_ptr<UIImage> quadrantImage(std::size_t w, std::size_t h, double scale = 1)
{
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            const std::uint32_t v = bottom ? (right ? 0xFFFFFFFF : 0xFF0000FF) : (right ? 0xFF00FF00 : 0xFFFF0000);
            __builtin_memcpy(pixels.data() + (y * w + x) * 4, &v, 4);
        }
    }
    return std::make_shared<UIImage>(std::make_shared<CGImage>(w, h, w * 4, std::move(pixels)), scale);
}

// A scratch folder whose "tmp" is the process's temporary folder while it lives.
class ScratchTemporaryFolder {
public:
    ScratchTemporaryFolder() : path_(makeTmp(root_.path())), tmpdir_("TMPDIR", path_.c_str()) {}
    // The temporary folder; its parent is scratch as well, to see escapes.
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& root() const { return root_.path(); }

private:
    static std::filesystem::path makeTmp(const std::filesystem::path& root)
    {
        std::filesystem::create_directories(root / "tmp");
        return root / "tmp";
    }
    TemporaryFolder root_;
    std::filesystem::path path_;
    ScopedEnvironment tmpdir_;
};
