#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class CGImage;

namespace vistello {

// What a photo library needs to know about a media file before taking it in: its kind, upright pixel
// size, the date it was taken and, for videos, length and frame rate.
//
// Pictures go through the same door as every other image read here: only the raster formats that
// CGImageSource accepts (no document formats, no ImageMagick bridge), and a file whose header reads but
// whose data is cut off is refused: every scan of a JPEG must decode to its end (at 1/8 scale) and its
// data must be able to hold the pixels its header promises; other formats are decoded at the smallest scale. Videos are
// read with libavformat from an open descriptor, limited to the containers a camera or phone writes (MP4/QuickTime/3GP,
// Matroska/WebM, AVI): no playlist or concatenation list, which would open other files.
struct MediaProperties {
    enum class Kind { picture, video };
    enum class Failure { notMedia, damaged, unreadable };

    Kind kind = Kind::picture;
    std::size_t pixelWidth = 0; // after the orientation (EXIF or display matrix)
    std::size_t pixelHeight = 0;
    double duration = 0;  // seconds (videos)
    double frameRate = 0; // frames per second (videos)
    // The date as the file states it: EXIF "YYYY:MM:DD HH:MM:SS" (DateTimeOriginal, else DateTime) or a
    // container's ISO 8601 creation_time. Empty when the file has none.
    std::string dateTaken;
    // EXIF OffsetTimeOriginal ("+02:00") when present.
    std::string dateOffset;
    std::string lensModel;
    // EXIF Make and Model of the camera, when present.
    std::string cameraMake;
    std::string cameraModel;
    // The EXIF GPS position in degrees (north and east positive), when it has both and they are in range.
    std::optional<double> latitude;
    std::optional<double> longitude;

    // A picture held in memory. `failure` (optional) says why there is none, and `why` in words when the
    // picture is damaged ("the data ends before the image does") or unreadable here (a HEIF/AVIF picture
    // whose compression this system has no decoder for). With `picture`, the decode that checks the
    // data also gives the picture, upright, its larger side at most `pictureSide` (for a JPEG every scan is
    // decoded at the scale that side needs rather than at 1/8): one decode where a caller needs both.
    static std::optional<MediaProperties> ofPicture(std::span<const std::uint8_t> bytes, Failure* failure = nullptr,
                                                    std::string* why = nullptr,
                                                    std::shared_ptr<CGImage>* picture = nullptr,
                                                    std::size_t pictureSide = 0);
    // A video read from `fd` (an open regular file; read with positioned reads, its offset is untouched).
    static std::optional<MediaProperties> ofVideo(int fd, Failure* failure = nullptr);
};

} // namespace vistello
