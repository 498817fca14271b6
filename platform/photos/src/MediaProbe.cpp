/*
 * Turns a media file into a filled MediaInfo, or into an error that names the path and the reason.
 * probeMedia opens the path, checks it and loads its content up to a size limit, then hands
 * descriptor and bytes to probeOpenMedia, which a caller holding an open file can use directly.
 * There the bytes are tried as a picture first, and the descriptor is tried as a video when they
 * turn out not to be one. The metadata found is copied over, its date goes through parseMediaDate,
 * and subtypesFor runs last because it reads the fields filled before it. Nothing is kept between
 * calls.
 */
#include "MediaProbe.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/NSDate.hpp"
#include "ImageIO/MediaProperties.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::MediaProperties;
using vistello::Result;

namespace {

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so bytes above 0x7f must go
    // through unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Pictures larger than this are not read into memory (no camera makes one).
constexpr std::size_t kMaxPictureBytes = std::size_t{1} << 30;

} // namespace

namespace {

// "+HH:MM" / "-HH:MM" at `at` as seconds east of UTC.
std::optional<int> offsetSeconds(const std::string& text, std::size_t at)
{
    // The length test comes first so that the indexing after it stays in range. An empty offset,
    // meaning none was recorded, ends here too.
    if (text.size() < at + 6 || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':') {
        return std::nullopt;
    }
    for (std::size_t i : {at + 1, at + 2, at + 4, at + 5}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
    }
    const int hours = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
    const int minutes = (text[at + 4] - '0') * 10 + (text[at + 5] - '0');
    if (hours > 14 || minutes > 59) {
        return std::nullopt;
    }
    // The sign covers hours and minutes together: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600,
    // not -3 hours plus 30 minutes.
    return (text[at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

} // namespace

std::optional<double> parseMediaDate(const std::string& text, const std::string& offset, std::optional<int>* zone)
{
    if (text.size() < 19) {
        return std::nullopt;
    }
    // Gives -1 when a character is not a digit. Each range check below has a lower bound of 0 or
    // more, so a bad field is rejected there without a test of its own.
    auto num = [&](const std::string& s, std::size_t at, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
                return -1;
            }
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    // Fields are taken by fixed position and the separators between them are not looked at, which
    // is how "2024:05:01 10:00:00" and "2024-05-01T10:00:00" both pass. A second of 60 is let
    // through for leap seconds and rolls into the next minute.
    int y = num(text, 0, 4), mo = num(text, 5, 2), d = num(text, 8, 2), h = num(text, 11, 2), mi = num(text, 14, 2),
        s = num(text, 17, 2);
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    // Catches days that the 1 to 31 range lets through but the month does not have, such as 30
    // February, or 29 February outside a leap year.
    if (!date.ok()) {
        return std::nullopt;
    }
    const std::chrono::sys_days day = date;
    // Seconds since 1970 as if the written time were UTC; the zone is taken off later. 1970-01-02
    // 01:00:00 gives 86400 + 3600 = 90000.
    const double wallClock = static_cast<double>(day.time_since_epoch().count()) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
    // The zone the written time is in: the offset beside it, one written after the seconds (a container's
    // ISO 8601 time, "Z" for UTC), or else none was written, as with most cameras' EXIF times: those are
    // the camera's local time, taken as the importing machine's, as photo managers show them.
    std::size_t end = 19;
    // A fraction is skipped, not added to the result, so that `end` lands on the zone mark: for
    // "10:00:00.123Z" it moves from 19 to 23.
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
    }
    // A readable separate offset wins over a zone in the text. A malformed one counts as absent,
    // and the text is tried next.
    std::optional<int> east = offsetSeconds(offset, 0);
    if (!east && end < text.size()) {
        east = text[end] == 'Z' ? std::optional<int>(0) : offsetSeconds(text, end);
    }
    double unix = 0;
    if (zone) {
        // A time in UTC ("Z", as containers write theirs) says nothing of where it was taken: no zone kept.
        const bool utcMark = !offsetSeconds(offset, 0) && end < text.size() && text[end] == 'Z';
        *zone = utcMark ? std::nullopt : east;
    }
    if (east) {
        // East of UTC is ahead of it, so the offset is subtracted: a wall clock of 90000 at
        // "+01:00" is 90000 - 3600 = 86400.
        unix = wallClock - *east;
    } else {
        std::tm local{};
        local.tm_year = y - 1900;
        local.tm_mon = mo - 1;
        local.tm_mday = d;
        local.tm_hour = h;
        local.tm_min = mi;
        local.tm_sec = s;
        local.tm_isdst = -1; // whether summer time applied on that day is the zone's to say
        const std::time_t t = std::mktime(&local);
        // When mktime reports -1, the written time is used as though it were UTC, so a date that
        // passed the checks still yields a value.
        unix = t == static_cast<std::time_t>(-1) ? wallClock : static_cast<double>(t);
    }
    return NSDate::fromUnix(unix).timeIntervalSinceReferenceDate();
}

PHAssetMediaSubtype subtypesFor(const std::string& fileName, const MediaInfo& info)
{
    std::string name = lower(fileName);
    auto has = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](const char* w) { return name.find(w) != std::string::npos; });
    };
    auto result = PHAssetMediaSubtype::none;
    // Tested before the media type is looked at, so it applies to videos as well as pictures.
    if (has({"selfie"}) || lower(info.lensModel).find("front") != std::string::npos) {
        result = result | PHAssetMediaSubtype::selfPortrait;
    }
    if (info.mediaType == PHAssetMediaType::image) {
        if (has({"screenshot", "screen shot", "screen_shot"})) {
            result = result | PHAssetMediaSubtype::photoScreenshot;
        }
        // The height test keeps a 0 by 0 picture from matching, since 0 >= 0 holds. 5000 by 2000
        // is exactly 2.5 and counts; a tall picture does not.
        if (info.pixelHeight > 0 &&
            static_cast<double>(info.pixelWidth) >= 2.5 * static_cast<double>(info.pixelHeight)) {
            result = result | PHAssetMediaSubtype::photoPanorama;
        }
    } else if (info.mediaType == PHAssetMediaType::video) {
        if (info.frameRate >= 100.0) {
            result = result | PHAssetMediaSubtype::videoHighFrameRate;
        }
        if (has({"timelapse", "time-lapse", "time_lapse"})) {
            result = result | PHAssetMediaSubtype::videoTimelapse;
        }
    }
    return result;
}

Error unusableMedia(const std::string& path, std::string reason, std::string operation, int code)
{
    Error error = Error::fromErrno(code, std::move(operation), path);
    // Replaces the detail with the caller's wording, while the errno value in `code` has already
    // gone into the error.
    error.detail = std::move(reason);
    error.context = path;
    return error;
}

Result<MediaInfo> probeOpenMedia(const std::string& path, int fd, std::span<const std::uint8_t> bytes,
                                 std::shared_ptr<CGImage>* picture, std::size_t pictureSide)
{
    using Failure = MediaProperties::Failure;
    // Starts as notMedia so that empty `bytes` lead straight to the video attempt.
    Failure pictureFailure = Failure::notMedia;
    std::optional<MediaProperties> properties;
    std::string damage;
    if (!bytes.empty()) {
        properties = MediaProperties::ofPicture(bytes, &pictureFailure, &damage, picture, pictureSide);
    }
    Failure videoFailure = Failure::notMedia;
    // A picture that is damaged or cannot be decoded is not retried as a video, which would
    // replace the precise reason with a vaguer one.
    if (!properties && pictureFailure == Failure::notMedia) {
        properties = MediaProperties::ofVideo(fd, &videoFailure);
    }
    // Picture failures are reported first. When one of them applies, the video reader was not run
    // and videoFailure still has its initial value.
    if (!properties) {
        if (pictureFailure == Failure::damaged) {
            return unusableMedia(path,
                                 "picture data is damaged or cut off" + (damage.empty() ? "" : " (" + damage + ")"),
                                 "MediaProperties::ofPicture");
        }
        if (pictureFailure == Failure::unreadable) {
            return unusableMedia(path, "picture cannot be decoded here" + (damage.empty() ? "" : " (" + damage + ")"),
                                 "MediaProperties::ofPicture", ENOTSUP);
        }
        if (videoFailure == Failure::damaged) {
            return unusableMedia(path, "video is damaged or cut off", "MediaProperties::ofVideo");
        }
        if (videoFailure == Failure::unreadable) {
            return unusableMedia(path, "cannot be read", "MediaProperties::ofVideo");
        }
        return unusableMedia(path, "not a picture or video that can be read", "MediaProperties::ofVideo");
    }
    MediaInfo info;
    info.mediaType =
        properties->kind == MediaProperties::Kind::video ? PHAssetMediaType::video : PHAssetMediaType::image;
    info.pixelWidth = static_cast<std::int64_t>(properties->pixelWidth);
    info.pixelHeight = static_cast<std::int64_t>(properties->pixelHeight);
    info.duration = properties->duration;
    info.frameRate = properties->frameRate;
    info.lensModel = properties->lensModel;
    info.cameraMake = properties->cameraMake;
    info.cameraModel = properties->cameraModel;
    info.latitude = properties->latitude;
    info.longitude = properties->longitude;
    if (!properties->dateTaken.empty()) {
        info.creationDate = parseMediaDate(properties->dateTaken, properties->dateOffset, &info.creationOffset);
        // Keeps the two fields together: no offset without a date.
        if (!info.creationDate) {
            info.creationOffset.reset();
        }
        // Cameras without a clock write zeros or blanks: no date, nothing to report.
        const bool blank = properties->dateTaken.find_first_not_of("0: -T") == std::string::npos;
        if (!info.creationDate && !blank) {
            for (const char c : properties->dateTaken) {
                // Bytes outside printable ASCII become '?', one for each byte, so control
                // characters in the metadata do not reach whoever shows this text.
                info.unreadableDate += (c >= 0x20 && c < 0x7f) ? c : '?';
            }
        }
    }
    const std::filesystem::path name(path);
    info.extension = lower(name.extension().string());
    // Must stay after the type, size, frame rate and lens are set, because the rules read them
    // from `info`.
    info.subtypes = subtypesFor(name.filename().string(), info);
    return info;
}

Result<MediaInfo> probeMedia(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, since later library calls may overwrite errno.
        const int code = errno;
        return unusableMedia(path, code == ENOENT ? std::string("no such file") : std::strerror(code), "open", code);
    }
    struct stat st {};
    // Checks the descriptor and not the path, so the file examined is the one that was opened,
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return unusableMedia(path, "not a regular file", "fstat");
    }
    std::vector<std::uint8_t> bytes;
    // A larger file leaves `bytes` empty and can then be recognised only as a video, through the
    // descriptor.
    if (static_cast<std::uint64_t>(st.st_size) <= kMaxPictureBytes) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pread may return less than asked, so each round continues at `done`. It does not
            // move the descriptor's file offset, which is still at the start when the video reader
            // gets it.
            const ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the file ended before the size fstat gave, for instance because it was
            // shortened meanwhile. That is an error with code 0, as going on would pass the
            // zero-filled rest of the buffer off as content.
            if (n <= 0) {
                const int code = n < 0 ? errno : 0;
                return unusableMedia(path, "cannot be read" + (n < 0 ? std::string(": ") + std::strerror(code) : ""),
                                     "pread", code);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    return probeOpenMedia(path, fd.get(), bytes);
}
