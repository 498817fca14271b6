/*
 * Copies file contents, sets attributes and looks after hidden work items, all on open
 * descriptors. A copy takes the first route that applies: only the data ranges of a sparse source,
 * else copy_file_range, else a read/write loop; afterwards the source is checked for changes.
 * Attributes are validated as a set before the first one is applied. A hidden work item carries a
 * mark in an extended attribute, and the sweep removes it only after getting its lock, finding the
 * mark and seeing that the name still leads to the same inode. Copying and attribute failures come
 * back as Error values; the sweep skips what it cannot handle.
 */
#include "FileSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

using vistello::Error;
using vistello::reportFailure;
using vistello::Result;

namespace foundation_detail {

Error fileError(int code, std::string operation, const std::string& path, const std::string& doing)
{
    Error error = Error::fromErrno(code, std::move(operation), path);
    error.context = doing + " " + path;
    return error;
}

bool setPosixError(std::shared_ptr<NSError>* error, int code, const std::string& path, const std::string& doing,
                   std::string operation)
{
    return reportFailure(fileError(code, std::move(operation), path, doing), error);
}

namespace {

// write may accept fewer bytes than offered, so the loop moves on by what was taken: if 300000 of
// 1048576 bytes go out, the next call starts 300000 further on with 748576 left. An interrupted
// call wrote nothing and is repeated.
Result<void> writeAll(int to, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(to, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::fromErrno(errno, "write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Result<void>::success();
}

// Works from the current positions of both descriptors, so the caller has to place them first. A
// short read is passed on as it is; only a read of 0 bytes ends the copy.
Result<void> copyByReading(int from, int to)
{
    constexpr std::size_t kBufferSize = 1 << 20;
    std::vector<char> buffer(kBufferSize); // one buffer for the whole copy
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::fromErrno(errno, "read");
        }
        if (n == 0) {
            return Result<void>::success();
        }
        VISTELLO_TRY(writeAll(to, buffer.data(), static_cast<std::size_t>(n)));
    }
}

// Returns false for NaN, infinities and times beyond 9.0e15 seconds either way, because casting a
// double that time_t cannot hold is undefined.
bool dateToTimespec(const NSDate& date, timespec& out)
{
    double seconds = date.timeIntervalSince1970();
    if (!std::isfinite(seconds) || seconds < -9.0e15 || seconds > 9.0e15) {
        return false;
    }
    // floor, not truncation, keeps tv_nsec from going negative before 1970: -1.25 becomes -2 s
    // plus 750000000 ns. The cap stops a fraction such as 0.9999999999 from rounding up to
    // 1000000000, which is no valid tv_nsec.
    double whole = std::floor(seconds);
    out.tv_sec = static_cast<time_t>(whole);
    out.tv_nsec = static_cast<long>(std::min(999999999.0, std::round((seconds - whole) * 1e9)));
    return true;
}

// Copies [offset, offset + length) of `from` to the same place (plus `shift`) in `to`: copy_file_range
// (a reflink where the filesystem offers one), else pread/pwrite with one buffer.
Result<void> copyRange(int from, int to, off_t offset, off_t length, off_t shift)
{
    // With explicit offsets the kernel advances `in` and `out` by the bytes copied, so a short
    // copy resumes where it stopped, and the file positions of both descriptors stay untouched.
    loff_t in = offset;
    loff_t out = offset + shift;
    const loff_t end = offset + length;
    while (in < end) {
        ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - in), 0);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            return Error::fromErrno(EIO, "copy_file_range"); // the source shrank while being copied
        }
        int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EXDEV && err != ENOSYS && err != EOPNOTSUPP && err != EINVAL) {
            return Error::fromErrno(err, "copy_file_range");
        }
        // Unlike in copyAllData, this switch may come after some bytes were copied, because `in`
        // and `out` already name the next byte. The inner loop finishes the range, so
        // copy_file_range is not tried again for it.
        std::vector<char> buffer(std::size_t{1} << 20);
        while (in < end) {
            ssize_t got = ::pread(from, buffer.data(), std::min<std::size_t>(buffer.size(), end - in), in);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return Error::fromErrno(got < 0 ? errno : EIO, "pread");
            }
            for (ssize_t done = 0; done < got;) {
                ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), out);
                if (put < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return Error::fromErrno(errno, "pwrite");
                }
                done += put;
                out += put;
            }
            in += got;
        }
    }
    return Result<void>::success();
}

// A file with fewer blocks than its size needs: copy only its data ranges (SEEK_DATA/SEEK_HOLE) and leave
// the holes as holes, so a sparse source stays sparse. None where the filesystem cannot say where the
// data is, so the caller copies everything.
std::optional<Result<void>> copySparse(int from, int to, off_t size)
{
    // The target's position is where byte 0 of the source lands: at 100, a data range from 4096 to
    // 8192 goes to 4196 to 8292, and a 10000-byte source ends the target at 10100. A target that
    // cannot seek, such as a pipe, cannot keep holes, so the caller copies everything.
    const off_t shift = ::lseek(to, 0, SEEK_CUR);
    if (shift < 0) {
        return std::nullopt;
    }
    off_t position = 0;
    while (position < size) {
        off_t data = ::lseek(from, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // only a hole up to the end
            }
            // While position is 0 nothing has been written, so the caller can still start over
            // with a full copy. After the first range the failure has to be reported instead.
            if (position == 0) {
                return std::nullopt;
            }
            return Error::fromErrno(errno, "lseek");
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) {
            return Error::fromErrno(errno, "lseek");
        }
        // The source may have grown since its size was taken; the clamp keeps the copy within the
        // length measured at the start.
        hole = std::min(hole, size);
        if (auto copied = copyRange(from, to, data, hole - data, shift); !copied) {
            return copied;
        }
        position = hole;
    }
    // The length, with a trailing hole where the source ends in one.
    if (::ftruncate(to, size + shift) != 0) {
        return Error::fromErrno(errno, "ftruncate");
    }
    // copyRange leaves the target's file position alone, so it is moved to the end here, where
    // sequential writes would have left it.
    if (::lseek(to, size + shift, SEEK_SET) < 0) {
        return Error::fromErrno(errno, "lseek");
    }
    return Result<void>::success();
}

} // namespace

namespace {

// A write past the file-size limit must be an error (EFBIG) with its cause, not a signal that kills the
// program halfway. Only the default action is replaced: a host's own handler stays.
void ignoreFileSizeSignal()
{
    // A static initialiser runs once even when several threads arrive together, so the
    // process-wide signal action is examined on the first copy only.
    static const bool done = [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
        return true;
    }();
    (void)done;
}

bool sameSizeAndTime(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Result<void> copyAllData(int from, int to, const struct stat& info, bool haveInfo);

} // namespace

Result<void> copyFileData(int from, int to)
{
    ignoreFileSizeSignal();
    struct stat before {};
    // For a pipe or device, size and time say nothing about the bytes read, so the comparison
    // after the copy is limited to regular files.
    const bool regular = ::fstat(from, &before) == 0 && S_ISREG(before.st_mode);
    VISTELLO_TRY(copyAllData(from, to, before, regular));
    // A source written to, cut short or grown while it was copied gives a copy that matches no version of it.
    struct stat after {};
    // An fstat that fails at this point counts as a change too, since the copy can no longer be
    // confirmed.
    if (regular && (::fstat(from, &after) != 0 || !sameSizeAndTime(before, after))) {
        return Error::fromMessage("copy", "the file changed while it was being copied");
    }
    return Result<void>::success();
}

namespace {

Result<void> copyAllData(int from, int to, const struct stat& info, bool regular)
{
    // st_blocks counts units of 512 bytes: a file of 1048576 bytes with 8 blocks stores only 4096
    // of them and is treated as sparse.
    if (regular && info.st_size > 0 && info.st_blocks * 512 < info.st_size) {
        if (auto result = copySparse(from, to, info.st_size)) {
            return std::move(*result);
        }
    }
    // The source may have been read before, so it is rewound. A pipe answers ESPIPE and is simply
    // read from where it stands.
    if (::lseek(from, 0, SEEK_SET) < 0 && errno != ESPIPE) {
        return Error::fromErrno(errno, "lseek");
    }
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL); // a hint only: larger read-ahead for a cold source
    bool first = true;
    // Null offsets let the kernel move both file positions, so each call of at most 1 GiB
    // continues where the last one ended, until one returns 0.
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (n < 0) {
            int err = errno;
            if (err == EINTR) {
                continue;
            }
            // Not applicable here (other filesystem, old kernel, special file): copy through memory.
            // Only before any byte moved, so offsets are still where the loop expects them.
            if (first && (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL)) {
                return copyByReading(from, to);
            }
            return Error::fromErrno(err, "copy_file_range");
        }
        if (n == 0) {
            return Result<void>::success();
        }
        first = false;
    }
}

} // namespace

// An unknown key leaves `valid` false and is refused like a wrong value. Creation dates pass the
// same range check as modification dates, although they are stored as text. Permissions may run
// from 0 to 07777: the nine rwx bits plus setuid, setgid and sticky.
Result<void> validateSettableAttributes(const NSDictionary& attributes)
{
    for (const auto& [key, value] : attributes) {
        bool valid = false;
        if (key == "NSFileCreationDate" || key == "NSFileModificationDate") {
            timespec ts{};
            valid = value.date() && dateToTimespec(*value.date(), ts);
        } else if (key == "NSFilePosixPermissions") {
            valid = value.integer() && *value.integer() >= 0 && *value.integer() <= 07777;
        }
        if (!valid) {
            Error error = Error::fromErrno(EINVAL, "setAttributes");
            error.detail = "unsupported attribute " + key;
            return error;
        }
    }
    return Result<void>::success();
}

Result<void> applyAttributes(int fd, const NSDictionary& attributes)
{
    // Because the whole dictionary is checked first, a bad entry changes nothing on the file and
    // the values below can be used without testing them again. A system call that fails later
    // leaves the attributes already set in place.
    VISTELLO_TRY(validateSettableAttributes(attributes));
    for (const auto& [key, value] : attributes) {
        if (key == "NSFileCreationDate") {
            std::array<char, 64> text{};
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, so storedCreationDate recovers the exact value with from_chars. Only the
            // digits are stored, with no closing NUL.
            auto result = std::to_chars(text.data(), text.data() + text.size(), value.date()->timeIntervalSince1970());
            if (result.ec != std::errc{}) {
                return Error::fromErrno(EINVAL, "to_chars");
            }
            auto size = static_cast<std::size_t>(result.ptr - text.data());
            if (::fsetxattr(fd, kCreationDateAttribute, text.data(), size, 0) != 0) {
                return Error::fromErrno(errno, "fsetxattr");
            }
        } else if (key == "NSFileModificationDate") {
            std::array<timespec, 2> times{};
            // UTIME_OMIT keeps the access time as it is; only times[1], the modification time, is
            // set.
            times[0].tv_nsec = UTIME_OMIT;
            dateToTimespec(*value.date(), times[1]);
            if (::futimens(fd, times.data()) != 0) {
                return Error::fromErrno(errno, "futimens");
            }
        } else if (key == "NSFilePosixPermissions") {
            if (::fchmod(fd, static_cast<mode_t>(*value.integer())) != 0) {
                return Error::fromErrno(errno, "fchmod");
            }
        }
    }
    return Result<void>::success();
}

namespace {
// The prefix ties randomHiddenName to the sweep, and the mark ties markAsWork to isMarkedWork.
// Items already on disk keep the old values, so after a change here a sweep no longer recognises
// them.
constexpr std::string_view kHiddenPrefix = ".unnamed-";
constexpr const char* kWorkMarkAttribute = "user.vistello.unfinished";
constexpr std::string_view kWorkMark = "import in progress";

bool isMarkedWork(int fd)
{
    // One byte more than the 18 of the mark makes a longer value show: 19 bytes give n = 19, and
    // anything longer fails with ERANGE, so neither matches.
    std::array<char, kWorkMark.size() + 1> value{};
    const ssize_t n = ::fgetxattr(fd, kWorkMarkAttribute, value.data(), value.size());
    return n == static_cast<ssize_t>(kWorkMark.size()) && std::string_view(value.data(), kWorkMark.size()) == kWorkMark;
}

} // namespace

bool markAsWork(int fd)
{
    return ::fsetxattr(fd, kWorkMarkAttribute, kWorkMark.data(), kWorkMark.size(), 0) == 0;
}

void unmarkWork(int fd)
{
    ::fremovexattr(fd, kWorkMarkAttribute);
}

std::optional<std::vector<std::string>> namesIn(int folder)
{
    // Opening "." gives a separate open file description: listing does not move the position of
    // the caller's descriptor, and closing the listing does not close it.
    int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return std::nullopt;
    }
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return std::nullopt;
    }
    // fdopendir has taken over listFd, so closedir releases both; only the failure branch above
    // closes it by hand.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

std::string randomHiddenName()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // sizeof counts the closing NUL, so 63 - 2 = 61 is the index of the last character, '9'; the
    // distribution includes both ends.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string name(kHiddenPrefix);
    for (int i = 0; i < 16; ++i) {
        name.push_back(kAlphabet[pick(generator)]);
    }
    return name;
}

// An inode number is unique only within its device, so both have to match.
bool namesThisFile(int folder, const std::string& name, int fd)
{
    struct stat byName {};
    struct stat byDescriptor {};
    return ::fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byDescriptor) == 0 &&
           byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino;
}

void sweepHiddenLeftovers(int folder)
{
    auto names = namesIn(folder);
    if (!names) {
        return;
    }
    for (const auto& name : *names) {
        if (!std::string_view(name).starts_with(kHiddenPrefix)) {
            continue;
        }
        // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a link fail and
        // be skipped.
        int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        // The lock is held until the descriptor closes, after the removal, so no writer can claim it between;
        // the mark is read under it, so a writer that has just published (and unmarked) is not taken.
        if (::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && isMarkedWork(fd) && namesThisFile(folder, name, fd)) {
            if (S_ISDIR(info.st_mode)) {
                removeTree(folder, name);
            } else {
                ::unlinkat(folder, name.c_str(), 0);
            }
        }
        ::close(fd);
    }
}

void removeTree(int parent, const std::string& name)
{
    // Unlinking first needs no stat and removes a link itself, not its target. EISDIR (Linux) or
    // EPERM (POSIX) means a folder, which takes the longer way below.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) {
        return;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    ::fchmod(fd, 0700); // a read-only folder in the copy must still give up its entries
    // Children go first, because AT_REMOVEDIR removes only an empty folder. The names are
    // collected before anything is deleted, so the listing is not disturbed by the removals.
    if (auto names = namesIn(fd)) {
        for (const auto& child : *names) {
            removeTree(fd, child);
        }
    }
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

std::optional<NSDate> storedCreationDate(const std::string& path)
{
    std::array<char, 64> text{};
    ssize_t n = ::lgetxattr(path.c_str(), kCreationDateAttribute, text.data(), text.size());
    if (n <= 0) {
        return std::nullopt;
    }
    double seconds = 0;
    auto end = text.data() + n;
    auto result = std::from_chars(text.data(), end, seconds);
    // The whole value has to be a number: "12abc" stops parsing after the 2 and gives none, just
    // as a missing, empty or over-long value does.
    if (result.ec != std::errc{} || result.ptr != end || !std::isfinite(seconds)) {
        return std::nullopt;
    }
    return NSDate::fromUnix(seconds);
}

} // namespace foundation_detail
