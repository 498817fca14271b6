#include "StoreChangeRequest.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/NSDate.hpp"
#include "LocalIdentifier.hpp"
#include "MediaProbe.hpp"
#include "OriginalsStore.hpp"
#include "Sqlite.hpp"
#include "StoreStatements.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

using vistello::ConditionVariable;
using vistello::Error;
using vistello::FileDescriptor;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::Result;

namespace fs = std::filesystem;

// What a row's content_hash was computed with (its content_hash_kind). Either is only a first filter: equal
// content is then confirmed byte by byte.
enum class ContentHashKind : std::int64_t {
    fnv1a = 0, // rows added before XXH3: FNV-1a, a byte at a time
    xxh3 = 1,  // XXH3, 64 bits, seed 0
};

namespace {

// XXH3 of the content, fed in pieces.
class ContentHash {
public:
    ContentHash() { XXH3_64bits_reset(&state_); }
    void add(const std::uint8_t* data, std::size_t size) { XXH3_64bits_update(&state_, data, size); }
    std::int64_t value() const { return static_cast<std::int64_t>(XXH3_64bits_digest(&state_)); }

private:
    XXH3_state_t state_{};
};

std::int64_t contentHash(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::int64_t>(XXH3_64bits(bytes.data(), bytes.size()));
}

// The hash older rows carry.
class LegacyContentHash {
public:
    void add(const std::uint8_t* data, std::size_t size)
    {
        std::uint64_t h = value_;
        for (std::size_t i = 0; i < size; ++i) {
            h ^= data[i];
            h *= 1099511628211ull;
        }
        value_ = h;
    }
    std::int64_t value() const { return static_cast<std::int64_t>(value_); }

private:
    std::uint64_t value_ = 1469598103934665603ull;
};

// Files up to this size are read into memory once: probed, hashed and written from there. Larger ones
// (videos) are copied in pieces and probed from the descriptor.
constexpr std::size_t kInMemoryBytes = std::size_t{256} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 20;

ssize_t readAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (true) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the open file `a` holds exactly `bytes` (when `bytes` is empty: the same as the open file `b`).
bool sameContent(const FileDescriptor& a, std::span<const std::uint8_t> bytes, const FileDescriptor& b)
{
    if (!a || (bytes.empty() && !b)) {
        return false;
    }
    std::vector<std::uint8_t> x(kChunk), y(bytes.empty() ? kChunk : 0);
    std::uint64_t offset = 0;
    while (true) {
        const ssize_t n = readAt(a.get(), x.data(), x.size(), offset);
        if (n < 0) {
            return false;
        }
        const auto count = static_cast<std::size_t>(n);
        if (bytes.empty()) {
            std::size_t got = 0;
            while (got < count) {
                const ssize_t m = readAt(b.get(), y.data() + got, count - got, offset + got);
                if (m <= 0) {
                    return false;
                }
                got += static_cast<std::size_t>(m);
            }
            if (!std::equal(x.begin(), x.begin() + n, y.begin())) {
                return false;
            }
            if (count == 0) {
                return readAt(b.get(), y.data(), 1, offset) == 0;
            }
        } else {
            if (offset + count > bytes.size() ||
                !std::equal(x.begin(), x.begin() + n, bytes.begin() + static_cast<std::ptrdiff_t>(offset))) {
                return false;
            }
            if (count == 0) {
                return offset == bytes.size();
            }
        }
        offset += count;
    }
}

// Feeds the open file's content to `take` in pieces; false (errno set) when it cannot be read.
template <typename Take> bool readPieces(const FileDescriptor& fd, Take&& take)
{
    if (!fd) {
        return false;
    }
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint64_t offset = 0;
    while (true) {
        const ssize_t n = readAt(fd.get(), chunk.data(), chunk.size(), offset);
        if (n <= 0) {
            return n == 0;
        }
        take(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
        offset += static_cast<std::uint64_t>(n);
    }
}

double now()
{
    return NSDate::now().timeIntervalSinceReferenceDate();
}

std::string errorText(int code)
{
    return code == ENOENT ? "no such file" : std::strerror(code);
}

// A read that failed (`n` < 0, errno set) or found the file shorter than it was (`n` == 0).
Error unreadable(const std::string& path, ssize_t n)
{
    const int code = n < 0 ? errno : 0;
    return unusableMedia(path, "cannot be read" + (n < 0 ? ": " + errorText(code) : ": it got shorter while read"),
                         "pread", code);
}

} // namespace

bool StoreChangeRequest::fail(Error error)
{
    if (!failure_) {
        failure_ = std::move(error);
    }
    return false;
}

bool StoreChangeRequest::fail(std::string message)
{
    return fail(Error::fromMessage("", std::move(message)));
}

bool StoreChangeRequest::settle(Result<bool> edit)
{
    return edit ? edit.value() : fail(std::move(edit).error());
}

Result<std::int64_t> StoreChangeRequest::assetRow(const std::string& identifier)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db_.cached(StoreSql::kAssetRow));
    st->bind(1, identifier);
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st->step());
    return found ? st->columnInt(0) : std::int64_t{-1};
}

Result<std::int64_t> StoreChangeRequest::albumRow(const std::string& identifier)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db_.cached(StoreSql::kAlbumRow));
    st->bind(1, identifier);
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st->step());
    return found ? st->columnInt(0) : std::int64_t{-1};
}

Result<std::vector<std::int64_t>> StoreChangeRequest::members(std::int64_t album)
{
    std::vector<std::int64_t> rows;
    VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kMemberRowsOfAlbum));
    st.bind(1, album);
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            return rows;
        }
        rows.push_back(st.columnInt(0));
    }
}

Result<void> StoreChangeRequest::writeMembers(std::int64_t album, const std::vector<std::int64_t>& rows)
{
    VISTELLO_ASSIGN_OR_RETURN(auto del, db_.prepare(StoreSql::kClearAlbumMembers));
    VISTELLO_TRY(del.bind(1, album).run());
    VISTELLO_ASSIGN_OR_RETURN(auto ins, db_.prepare(StoreSql::kInsertMember));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        VISTELLO_TRY(ins.reset());
        VISTELLO_TRY(ins.bind(1, album).bind(2, rows[i]).bind(3, static_cast<std::int64_t>(i)).run());
    }
    return Result<void>::success();
}

FileDescriptor StoreChangeRequest::openStaged(const std::string& name) const
{
    return FileDescriptor(::openat(staging_->descriptor(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

FileDescriptor StoreChangeRequest::openCurrent(const std::string& stored) const
{
    if (auto it = stagedByStored_.find(stored); it != stagedByStored_.end()) {
        return openStaged(it->second);
    }
    // A path that is not the store's own, or a link where the original should be, is never read.
    auto opened = library_.openOriginal(stored);
    return opened ? std::move(opened).value() : FileDescriptor();
}

std::optional<PHChangeRequest::AddResult> StoreChangeRequest::addAsset(const std::string& path,
                                                                       std::optional<PHAssetMediaSubtype> subtypes)
{
    if (failure_) {
        return std::nullopt;
    }
    auto result = stage(path, subtypes);
    if (!result) {
        fail(std::move(result).error());
        return std::nullopt;
    }
    return std::move(result).value();
}

std::optional<PHChangeRequest::AddResult>
StoreChangeRequest::addAssetIfReadable(const std::string& path, std::optional<PHAssetMediaSubtype> subtypes,
                                       std::string& failure)
{
    if (failure_) {
        failure = path + ": not added: an earlier edit of this batch failed";
        return std::nullopt;
    }
    auto result = stage(path, subtypes);
    if (!result) {
        // A file this batch cannot use is only skipped; a store that cannot be written fails the batch
        // (stage() has recorded that), and is what the caller hears of.
        failure = failure_ ? failure_->describe() : result.error().describe();
        return std::nullopt;
    }
    return std::move(result).value();
}

// A media file opened for adding: the descriptor every step reads, its status, and its bytes when it is
// small enough to hold (probed, hashed and written from memory).
struct StoreChangeRequest::OpenedMedia {
    FileDescriptor file;
    struct stat status {};
    std::span<const std::uint8_t> bytes; // in the request's read buffer; empty for a file larger than kInMemoryBytes

    std::uint64_t size() const { return static_cast<std::uint64_t>(status.st_size); }
};

// Where a file is read whole, grown as needed and never cleared (at most kInMemoryBytes), and used again for
// the batch's next files until the batch ends: a fresh one per file was zeroed, and its pages faulted in, for
// each picture.
class StoreChangeRequest::ReadBuffer {
public:
    std::uint8_t* reserve(std::size_t size)
    {
        if (size > capacity_) {
            // Doubling, but never past what a file read whole can need.
            capacity_ = std::max(size, std::min(capacity_ * 2, kInMemoryBytes));
            data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
        }
        return data_.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

struct StoreChangeRequest::CheckedMedia {
    std::unique_ptr<ReadBuffer> buffer; // where media->bytes are
    std::unique_ptr<OpenedMedia> media;
    MediaInfo info;
    std::vector<Thumbnail> thumbnails; // of a picture (none when they could not be made)
};

namespace {

// Reads the whole (small) file into `buffer`, as the media's bytes.
Result<void> readWhole(StoreChangeRequest::OpenedMedia& media, StoreChangeRequest::ReadBuffer& buffer,
                       const std::string& path)
{
    const auto size = static_cast<std::size_t>(media.size());
    std::uint8_t* data = buffer.reserve(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = readAt(media.file.get(), data + done, size - done, done);
        if (n <= 0) {
            return unreadable(path, n);
        }
        done += static_cast<std::size_t>(n);
    }
    media.bytes = std::span<const std::uint8_t>(data, size);
    return Result<void>::success();
}

// Opens the file once and reads a small one whole into `buffer`. Every failure here is the file's.
Result<std::unique_ptr<StoreChangeRequest::OpenedMedia>> openMedia(const std::string& path,
                                                                   StoreChangeRequest::ReadBuffer& buffer)
{
    auto media = std::make_unique<StoreChangeRequest::OpenedMedia>();
    media->file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!media->file) {
        const int code = errno;
        return unusableMedia(path, errorText(code), "open", code);
    }
    if (::fstat(media->file.get(), &media->status) != 0) {
        const int code = errno;
        return unusableMedia(path, errorText(code), "fstat", code);
    }
    if (S_ISDIR(media->status.st_mode)) {
        return unusableMedia(path, "is a folder (add -r to add what it holds)", "fstat", EISDIR);
    }
    if (!S_ISREG(media->status.st_mode)) {
        return unusableMedia(path, "not a regular file", "fstat");
    }
    if (media->size() == 0) {
        return unusableMedia(path, "empty file", "read");
    }
    if (media->size() <= kInMemoryBytes) {
        VISTELLO_TRY(readWhole(*media, buffer, path));
    }
    return media;
}

// The new asset's row.
struct AssetRow {
    const std::string& identifier;
    const MediaInfo& info;
    PHAssetMediaSubtype subtypes;
    double created;
    const std::string& stored;
    std::uint64_t size;
    std::int64_t hash;
    std::string originalName;
};

Result<void> insertAsset(SqliteDatabase& db, const AssetRow& row)
{
    VISTELLO_ASSIGN_OR_RETURN(auto insert, db.cached(StoreSql::kInsertAsset));
    const double t = now();
    SqliteStatement& statement = insert->bind(1, row.identifier)
                                     .bind(2, static_cast<std::int64_t>(row.info.mediaType))
                                     .bind(3, static_cast<std::int64_t>(static_cast<std::uint64_t>(row.subtypes)))
                                     .bind(4, row.info.pixelWidth)
                                     .bind(5, row.info.pixelHeight)
                                     .bind(6, row.info.duration)
                                     .bind(7, row.created)
                                     .bind(8, t)
                                     .bind(9, row.stored)
                                     .bind(10, static_cast<std::int64_t>(row.size))
                                     .bind(11, row.hash)
                                     .bind(12, static_cast<std::int64_t>(ContentHashKind::xxh3))
                                     .bind(13, t);
    const auto text = [&](int column, const std::string& value) {
        if (value.empty()) {
            statement.bindNull(column);
        } else {
            statement.bind(column, value);
        }
    };
    const auto number = [&](int column, const std::optional<double>& value) {
        if (value) {
            statement.bind(column, *value);
        } else {
            statement.bindNull(column);
        }
    };
    text(14, row.originalName); // not known in a rebuilt store
    text(15, row.info.cameraMake);
    text(16, row.info.cameraModel);
    text(17, row.info.lensModel);
    number(18, row.info.latitude);
    number(19, row.info.longitude);
    if (row.info.creationOffset) {
        statement.bind(20, static_cast<std::int64_t>(*row.info.creationOffset));
    } else {
        statement.bindNull(20);
    }
    return statement.run();
}

// When the picture was taken, else when the file was last changed.
double creationDate(const MediaInfo& info, const struct stat& status)
{
    if (info.creationDate) {
        return *info.creationDate;
    }
    const double unix = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    return NSDate::fromUnix(unix).timeIntervalSinceReferenceDate();
}

} // namespace

Result<std::int64_t> StoreChangeRequest::copyToStaging(const std::string& path, const OpenedMedia& media,
                                                       const std::string& staged)
{
    const int at = staging_->descriptor();
    const std::string stagedPath = staging_->folder() + "/" + staged;
    FileDescriptor out(::openat(at, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    bool written = static_cast<bool>(out);
    std::int64_t value = 0;
    if (written && !media.bytes.empty()) {
        value = contentHash(media.bytes);
        written = writeAll(out.get(), media.bytes.data(), media.bytes.size());
    } else if (written) {
        // Hashed while copied, in pieces.
        ContentHash hash;
        std::vector<std::uint8_t> chunk(kChunk);
        std::uint64_t offset = 0;
        while (written && offset < media.size()) {
            const ssize_t n = readAt(media.file.get(), chunk.data(), chunk.size(), offset);
            if (n <= 0) {
                auto failed = unreadable(path, n); // the file's failure, not the batch's
                ::unlinkat(at, staged.c_str(), 0);
                return failed;
            }
            hash.add(chunk.data(), static_cast<std::size_t>(n));
            written = writeAll(out.get(), chunk.data(), static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        value = hash.value();
    }
    if (written) {
        // The original keeps the file's time, which stands for its capture date when the file has none: a store
        // rebuilt from the originals finds the same date.
        const struct timespec times[2] = {{0, UTIME_OMIT}, media.status.st_mtim};
        written = ::futimens(out.get(), times) == 0;
    }
    if (written) {
        // Its writing to the disk starts now, while the next files are checked, so that the flush before the
        // commit waits only for the last ones. Only a start: the flush is what makes them safe.
        (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (!written) {
        const int code = errno;
        ::unlinkat(at, staged.c_str(), 0);
        Error error = Error::fromErrno(code, "write", stagedPath).within(path + ": cannot copy into the library");
        fail(error);
        return error;
    }
    return value;
}

namespace {

// Opens, reads and checks one file into `buffer` (on any thread: it touches nothing of the request).
Result<StoreChangeRequest::CheckedMedia> readAndCheck(const std::string& path,
                                                      std::unique_ptr<StoreChangeRequest::ReadBuffer> buffer)
{
    VISTELLO_ASSIGN_OR_RETURN(auto media, openMedia(path, *buffer));
    // The decode that checks the picture is whole also gives it at the thumbnails' size, which are made here (on
    // the look-ahead thread for a large file).
    std::shared_ptr<CGImage> picture;
    VISTELLO_ASSIGN_OR_RETURN(MediaInfo info, probeOpenMedia(path, media->file.get(), media->bytes, &picture,
                                                             static_cast<std::size_t>(ThumbnailStore::kLargestSide)));
    std::vector<Thumbnail> thumbnails;
    if (picture) {
        if (auto made = makeThumbnails(*picture, media->bytes)) {
            thumbnails = std::move(made).value();
        }
    }
    return StoreChangeRequest::CheckedMedia{std::move(buffer), std::move(media), std::move(info),
                                            std::move(thumbnails)};
}

// How many files are read and checked at once: the decode that checks a picture is whole takes one core.
std::size_t lookAheadThreads()
{
    // Asked once: the count is read from the system's files at every call.
    static const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    return threads;
}

// Files read ahead and not yet taken, at most: more than there are threads, so that the threads go on while
// the file whose turn it is waits to be copied in; and at most this many bytes of them (a video is held whole).
constexpr std::size_t kAheadPerThread = 3;
constexpr std::uint64_t kAheadBytes = std::uint64_t{1} << 30;

} // namespace

// Threads that read and check the announced files in their order, each taking the next file not yet started,
// while the request takes the results one by one in the same order.
class StoreChangeRequest::LookAhead {
public:
    explicit LookAhead(const std::vector<std::string>& paths)
        : paths_(paths), slots_(paths.size()), limit_(lookAheadThreads() * kAheadPerThread)
    {
        const std::size_t threads = std::min(lookAheadThreads(), paths_.size());
        threads_.reserve(threads);
        try {
            for (std::size_t i = 0; i < threads; ++i) {
                threads_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
            // A system out of threads: those started do the work (with none, the request reads every file itself).
        }
    }
    bool running() const { return !threads_.empty(); }
    // Files not yet started are left; those being read end first.
    ~LookAhead()
    {
        {
            MutexLock lock(mutex_);
            stopping_ = true;
        }
        wanted_.notifyAll();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // The result for `path` when it is the next file announced, once read; nothing when it is not that file.
    std::optional<Result<CheckedMedia>> take(const std::string& path)
    {
        MutexLock lock(mutex_);
        if (next_ >= paths_.size() || paths_[next_] != path) {
            return std::nullopt;
        }
        const std::size_t index = next_;
        ready_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) {
            return slots_[index].result.has_value() || slots_[index].thrown;
        });
        auto result = std::move(slots_[index].result);
        slots_[index].result.reset();
        const std::exception_ptr thrown = std::exchange(slots_[index].thrown, nullptr);
        heldBytes_ -= slots_[index].bytes;
        ++next_;
        // One more file may start; those held back by the byte budget look again.
        if (waitingForBytes_ > 0) {
            wanted_.notifyAll();
        } else {
            wanted_.notifyOne();
        }
        if (thrown) {
            std::rethrow_exception(thrown); // as if read here (memory that ran out fails the batch)
        }
        return result;
    }

    void giveBack(std::unique_ptr<ReadBuffer> buffer)
    {
        MutexLock lock(mutex_);
        spare_.push_back(std::move(buffer));
    }

private:
    struct Slot {
        std::optional<Result<CheckedMedia>> result;
        std::exception_ptr thrown; // instead of a result
        std::uint64_t bytes = 0;   // counted against kAheadBytes until taken
    };

    void work()
    {
        MutexLock lock(mutex_);
        for (;;) {
            wanted_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) {
                return stopping_ || started_ >= paths_.size() || started_ - next_ < limit_;
            });
            if (stopping_ || started_ >= paths_.size()) {
                return;
            }
            const std::size_t index = started_++;
            lock.unlock();
            struct stat status {};
            const std::uint64_t bytes = ::stat(paths_[index].c_str(), &status) == 0 && S_ISREG(status.st_mode)
                                            ? static_cast<std::uint64_t>(status.st_size)
                                            : 0;
            lock.lock();
            // The file whose turn it is always goes ahead, so the budget never stops the request.
            ++waitingForBytes_;
            wanted_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) {
                return stopping_ || index == next_ || heldBytes_ + bytes <= kAheadBytes;
            });
            --waitingForBytes_;
            if (stopping_) {
                return;
            }
            heldBytes_ += bytes;
            slots_[index].bytes = bytes;
            std::unique_ptr<ReadBuffer> buffer;
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            std::optional<Result<CheckedMedia>> result;
            std::exception_ptr thrown;
            try {
                result = readAndCheck(paths_[index], buffer ? std::move(buffer) : std::make_unique<ReadBuffer>());
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            slots_[index].result = std::move(result);
            slots_[index].thrown = thrown;
            if (index == next_) {
                ready_.notifyOne();
            }
        }
    }

    const std::vector<std::string> paths_;
    Mutex mutex_;
    ConditionVariable wanted_; // a thread may start a file
    ConditionVariable ready_;  // the file whose turn it is has its result
    std::vector<Slot> slots_ VISTELLO_GUARDED_BY(mutex_);
    std::size_t started_ VISTELLO_GUARDED_BY(mutex_) = 0; // files a thread has taken
    std::size_t next_ VISTELLO_GUARDED_BY(mutex_) = 0;    // the file whose turn it is
    std::uint64_t heldBytes_ VISTELLO_GUARDED_BY(mutex_) = 0;
    std::size_t waitingForBytes_ VISTELLO_GUARDED_BY(mutex_) = 0;
    std::vector<std::unique_ptr<ReadBuffer>> spare_ VISTELLO_GUARDED_BY(mutex_);
    bool stopping_ VISTELLO_GUARDED_BY(mutex_) = false;
    const std::size_t limit_;
    std::vector<std::thread> threads_; // last: started once the rest is set up, joined before it goes
};

StoreChangeRequest::StoreChangeRequest(SqliteDatabase& db, const LibraryFolder& library) : db_(db), library_(library) {}

StoreChangeRequest::~StoreChangeRequest() = default;

void StoreChangeRequest::willAddAssets(const std::vector<std::string>& paths)
{
    lookAhead_.reset();
    if (!paths.empty()) {
        lookAhead_ = std::make_unique<LookAhead>(paths);
        if (!lookAhead_->running()) {
            lookAhead_.reset();
        }
    }
}

Result<StoreChangeRequest::CheckedMedia> StoreChangeRequest::checked(const std::string& path)
{
    if (lookAhead_) {
        if (auto ahead = lookAhead_->take(path)) {
            return std::move(*ahead);
        }
        // Not the file announced next: the announcement no longer holds.
        lookAhead_.reset();
    }
    return readAndCheck(path, takeBuffer());
}

std::unique_ptr<StoreChangeRequest::ReadBuffer> StoreChangeRequest::takeBuffer()
{
    if (spareBuffers_.empty()) {
        return std::make_unique<ReadBuffer>();
    }
    auto buffer = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    return buffer;
}

void StoreChangeRequest::giveBack(std::unique_ptr<ReadBuffer> buffer)
{
    if (lookAhead_) {
        lookAhead_->giveBack(std::move(buffer));
    } else {
        spareBuffers_.push_back(std::move(buffer));
    }
}

Result<PHChangeRequest::AddResult> StoreChangeRequest::stage(const std::string& path,
                                                             std::optional<PHAssetMediaSubtype> subtypes)
{
    VISTELLO_ASSIGN_OR_RETURN(auto checkedMedia, checked(path));
    // Its buffer serves again once this file is in.
    struct GiveBack {
        StoreChangeRequest& request;
        std::unique_ptr<ReadBuffer>& buffer;
        ~GiveBack() { request.giveBack(std::move(buffer)); }
    } giveBack{*this, checkedMedia.buffer};
    const auto& media = checkedMedia.media;
    const MediaInfo& info = checkedMedia.info;

    // From here on a failure is the library's, not the file's: it fails the whole batch.
    const auto batchFailure = [this](Error error) {
        fail(error);
        return error;
    };
    auto identifier = makeLocalIdentifier("/L0/001");
    if (!identifier) {
        return batchFailure(std::move(identifier).error());
    }
    const std::string uuid = identifier->substr(0, 36);
    const std::string stored = Originals::relativePath(uuid, info.extension);
    if (!staging_) {
        auto made = StagingArea::make(library_, db_);
        if (!made) {
            return batchFailure(std::move(made).error());
        }
        staging_ = std::move(made).value();
    }
    const std::string staged = uuid + info.extension; // its name in the staging folder
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t hash, copyToStaging(path, *media, staged));
    auto known = sameContentAs(media->size(), hash, media->bytes, staged);
    if (!known) {
        return batchFailure(std::move(known).error());
    }
    if (*known) {
        ::unlinkat(staging_->descriptor(), staged.c_str(), 0);
        return AddResult{**known, true, {}};
    }
    copied_.push_back({staged, stored});
    stagedByStored_.emplace(stored, staged);
    const AssetRow row{*identifier,
                       info,
                       subtypes.value_or(info.subtypes),
                       creationDate(info, media->status),
                       stored,
                       media->size(),
                       hash,
                       std::filesystem::path(path).filename().string()};
    if (auto inserted = insertAsset(db_, row); !inserted) {
        return batchFailure(std::move(inserted).error());
    }
    if (!checkedMedia.thumbnails.empty()) {
        // The original keeps the file's size and time (copyToStaging), which the thumbnails record.
        const auto& modified = media->status.st_mtim;
        thumbnails_.push_back({*identifier,
                               {hash, static_cast<std::int64_t>(media->size()),
                                static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec},
                               std::move(checkedMedia.thumbnails)});
    }
    std::string warning;
    if (!info.unreadableDate.empty()) {
        warning = "the capture date \"" + info.unreadableDate + "\" cannot be read; the file's time is used";
    }
    return AddResult{std::move(identifier).value(), false, std::move(warning)};
}

Result<std::string> StoreChangeRequest::adoptOriginal(const std::string& stored)
{
    const std::string path = library_.path() + "/" + stored;
    auto media = std::make_unique<OpenedMedia>();
    VISTELLO_ASSIGN_OR_RETURN(media->file, library_.openOriginal(stored));
    if (::fstat(media->file.get(), &media->status) != 0) {
        const int code = errno;
        return unusableMedia(path, errorText(code), "fstat", code);
    }
    if (media->size() == 0) {
        return unusableMedia(path, "empty file", "read");
    }
    auto buffer = takeBuffer();
    std::int64_t hash = 0;
    if (media->size() <= kInMemoryBytes) {
        VISTELLO_TRY(readWhole(*media, *buffer, path));
        hash = contentHash(media->bytes);
    } else {
        ContentHash pieces;
        if (!readPieces(media->file,
                        [&](std::span<const std::uint8_t> piece) { pieces.add(piece.data(), piece.size()); })) {
            return unreadable(path, -1);
        }
        hash = pieces.value();
    }
    VISTELLO_ASSIGN_OR_RETURN(const MediaInfo info, probeOpenMedia(path, media->file.get(), media->bytes));
    const std::string name = std::filesystem::path(stored).filename().string();
    const std::string identifier = name.substr(0, 36) + "/L0/001";
    const AssetRow row{identifier, info,          info.subtypes, creationDate(info, media->status),
                       stored,     media->size(), hash,          {}};
    if (auto inserted = insertAsset(db_, row); !inserted) {
        fail(inserted.error());
        return std::move(inserted).error();
    }
    giveBack(std::move(buffer));
    return identifier;
}

Result<std::optional<std::string>> StoreChangeRequest::sameContentAs(std::uint64_t size, std::int64_t hash,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     const std::string& staged)
{
    VISTELLO_ASSIGN_OR_RETURN(auto known, withContent(size, ContentHashKind::xxh3, hash, bytes, staged));
    if (known) {
        return known;
    }
    // Rows added before XXH3 keep their FNV-1a value; the file's is worked out only when one of them has its size.
    VISTELLO_ASSIGN_OR_RETURN(auto older, db_.cached(StoreSql::kLegacyHashWithSize));
    older->bind(1, static_cast<std::int64_t>(size));
    VISTELLO_ASSIGN_OR_RETURN(const bool any, older->step());
    if (!any) {
        return known;
    }
    LegacyContentHash legacy;
    if (!bytes.empty()) {
        legacy.add(bytes.data(), bytes.size());
    } else if (!readPieces(openStaged(staged),
                           [&](std::span<const std::uint8_t> piece) { legacy.add(piece.data(), piece.size()); })) {
        const std::string stagedPath = staging_->folder() + "/" + staged;
        return Error::fromErrno(errno, "read", stagedPath).within(stagedPath + ": cannot read the copy back");
    }
    return withContent(size, ContentHashKind::fnv1a, legacy.value(), bytes, staged);
}

Result<std::optional<std::string>> StoreChangeRequest::withContent(std::uint64_t size, ContentHashKind kind,
                                                                   std::int64_t hash,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   const std::string& staged)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db_.cached(StoreSql::assetsWithContent(static_cast<std::int64_t>(kind))));
    st->bind(1, static_cast<std::int64_t>(size)).bind(2, hash);
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
        if (!more) {
            return std::optional<std::string>();
        }
        if (sameContent(openCurrent(st->columnText(1)), bytes, bytes.empty() ? openStaged(staged) : FileDescriptor())) {
            return std::optional<std::string>(st->columnText(0));
        }
    }
}

// Each edit below runs its steps in a lambda answering Result<bool>: its own verdict (false after
// recording why), or the store's failure, which settle() records for the batch.

bool StoreChangeRequest::originalIsGone(const std::string& stored) const
{
    if (!Originals::isOwnPath(stored)) {
        return false;
    }
    auto kind = library_.kindOf(stored);
    return kind && *kind == LibraryFolder::Kind::missing;
}

bool StoreChangeRequest::deleteAsset(const std::string& assetIdentifier)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kOriginalOfAsset));
        st.bind(1, assetIdentifier);
        VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
        if (!found) {
            return fail("no asset " + assetIdentifier);
        }
        const std::string stored = st.columnText(0);
        if (auto staged = stagedByStored_.find(stored); staged != stagedByStored_.end()) {
            // Added by this batch: nobody saw it, so it goes for good, and its copy with the staging folder.
            std::erase_if(copied_, [&](const Staged& file) { return file.stored == stored; });
            stagedByStored_.erase(staged);
        } else if (originalIsGone(stored)) {
            // Nothing to bring back: the row goes for good.
        } else {
            VISTELLO_ASSIGN_OR_RETURN(auto moved, db_.prepare(StoreSql::kMoveToDeleted));
            VISTELLO_TRY(moved.bind(1, assetIdentifier).bind(2, now()).run());
            VISTELLO_ASSIGN_OR_RETURN(auto members, db_.prepare(StoreSql::kKeepDeletedMembers));
            VISTELLO_TRY(members.bind(1, assetIdentifier).run());
        }
        VISTELLO_ASSIGN_OR_RETURN(auto del, db_.prepare(StoreSql::kDeleteAsset));
        VISTELLO_TRY(del.bind(1, assetIdentifier).run());
        unthumbnailed_.push_back(assetIdentifier);
        return true;
    }());
}

bool StoreChangeRequest::restoreAsset(const std::string& assetIdentifier)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto restored, db_.prepare(StoreSql::kRestoreDeleted));
        VISTELLO_TRY(restored.bind(1, assetIdentifier).run());
        if (db_.changes() == 0) {
            return fail("no asset " + assetIdentifier + " in Recently Deleted");
        }
        VISTELLO_ASSIGN_OR_RETURN(auto members, db_.prepare(StoreSql::kRestoreDeletedMembers));
        VISTELLO_TRY(members.bind(1, assetIdentifier).run());
        VISTELLO_ASSIGN_OR_RETURN(auto forget, db_.prepare(StoreSql::kForgetDeleted));
        VISTELLO_TRY(forget.bind(1, assetIdentifier).run());
        return true;
    }());
}

bool StoreChangeRequest::purgeAsset(const std::string& assetIdentifier)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kOriginalOfDeleted));
        st.bind(1, assetIdentifier);
        VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
        if (!found) {
            return fail("no asset " + assetIdentifier + " in Recently Deleted");
        }
        const std::string stored = st.columnText(0);
        VISTELLO_ASSIGN_OR_RETURN(auto forget, db_.prepare(StoreSql::kForgetDeleted));
        VISTELLO_TRY(forget.bind(1, assetIdentifier).run());
        if (Originals::isOwnPath(stored)) {
            deleted_.push_back(stored); // a path outside the library names nothing of ours: only the row goes
        }
        return true;
    }());
}

bool StoreChangeRequest::setFavorite(const std::string& assetIdentifier, bool favorite)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.cached(StoreSql::kSetFavorite));
        VISTELLO_TRY(
            st->bind(1, static_cast<std::int64_t>(favorite ? 1 : 0)).bind(2, now()).bind(3, assetIdentifier).run());
        return db_.changes() > 0 || fail("no asset " + assetIdentifier);
    }());
}

bool StoreChangeRequest::setSubtypes(const std::string& assetIdentifier, PHAssetMediaSubtype subtypes)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.cached(StoreSql::kSetSubtypes));
        VISTELLO_TRY(st->bind(1, static_cast<std::int64_t>(static_cast<std::uint64_t>(subtypes)))
                         .bind(2, now())
                         .bind(3, assetIdentifier)
                         .run());
        return db_.changes() > 0 || fail("no asset " + assetIdentifier);
    }());
}

std::optional<std::string> StoreChangeRequest::createAlbum(const std::string& title)
{
    auto created = [&]() -> Result<std::string> {
        VISTELLO_ASSIGN_OR_RETURN(std::string identifier, makeLocalIdentifier("/L0/040"));
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kInsertAlbum));
        VISTELLO_TRY(st.bind(1, identifier).bind(2, title).bind(3, now()).run());
        return identifier;
    }();
    if (!created) {
        fail(std::move(created).error());
        return std::nullopt;
    }
    return std::move(created).value();
}

bool StoreChangeRequest::renameAlbum(const std::string& albumIdentifier, const std::string& title)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kRenameAlbum));
        VISTELLO_TRY(st.bind(1, title).bind(2, albumIdentifier).run());
        return db_.changes() > 0 || fail("no album " + albumIdentifier);
    }());
}

bool StoreChangeRequest::deleteAlbum(const std::string& albumIdentifier)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kDeleteAlbum));
        VISTELLO_TRY(st.bind(1, albumIdentifier).run());
        return db_.changes() > 0 || fail("no album " + albumIdentifier);
    }());
}

bool StoreChangeRequest::addAssetsToAlbum(const std::string& albumIdentifier, const std::vector<std::string>& assets)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(const std::int64_t album, albumRow(albumIdentifier));
        if (album < 0) {
            return fail("no album " + albumIdentifier);
        }
        // Appended after the last position; the album's other rows stay as they are.
        VISTELLO_ASSIGN_OR_RETURN(auto add, db_.cached(StoreSql::kAppendMember));
        for (const auto& id : assets) {
            VISTELLO_ASSIGN_OR_RETURN(const std::int64_t row, assetRow(id));
            if (row < 0) {
                return fail("no asset " + id);
            }
            VISTELLO_TRY(add->reset());
            VISTELLO_TRY(add->bind(1, album).bind(2, row).run());
        }
        return true;
    }());
}

bool StoreChangeRequest::removeAssetsFromAlbum(const std::string& albumIdentifier,
                                               const std::vector<std::string>& assets)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(const std::int64_t album, albumRow(albumIdentifier));
        if (album < 0) {
            return fail("no album " + albumIdentifier);
        }
        // Positions may have gaps: only their order counts.
        VISTELLO_ASSIGN_OR_RETURN(auto remove, db_.cached(StoreSql::kRemoveMember));
        for (const auto& id : assets) {
            VISTELLO_ASSIGN_OR_RETURN(const std::int64_t row, assetRow(id));
            if (row < 0) {
                return fail("no asset " + id);
            }
            VISTELLO_TRY(remove->reset());
            VISTELLO_TRY(remove->bind(1, album).bind(2, row).run());
        }
        return true;
    }());
}

bool StoreChangeRequest::moveAssetInAlbum(const std::string& albumIdentifier, const std::string& assetIdentifier,
                                          std::int64_t position)
{
    return settle([&]() -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(const std::int64_t album, albumRow(albumIdentifier));
        if (album < 0) {
            return fail("no album " + albumIdentifier);
        }
        VISTELLO_ASSIGN_OR_RETURN(const std::int64_t row, assetRow(assetIdentifier));
        VISTELLO_ASSIGN_OR_RETURN(auto rows, members(album));
        auto it = std::find(rows.begin(), rows.end(), row);
        if (row < 0 || it == rows.end()) {
            return fail("asset " + assetIdentifier + " is not in album " + albumIdentifier);
        }
        if (position < 0) {
            return fail("position " + std::to_string(position) + " is negative");
        }
        rows.erase(it);
        auto at = std::min<std::size_t>(static_cast<std::uint64_t>(position), rows.size());
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), row);
        VISTELLO_TRY(writeMembers(album, rows));
        return true;
    }());
}

bool StoreChangeRequest::setAuthorizationStatus(const std::string& applicationIdentifier, PHAuthorizationStatus status)
{
    auto code = static_cast<std::int64_t>(status);
    if (code < 0 || code > 4) {
        return fail("status " + std::to_string(code) + " is not an authorisation status");
    }
    if (applicationIdentifier.empty()) {
        return fail("empty application identifier");
    }
    return settle([&]() -> Result<bool> {
        if (status == PHAuthorizationStatus::notDetermined) {
            VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kDeleteAuthorization));
            VISTELLO_TRY(st.bind(1, applicationIdentifier).run());
            return true;
        }
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(StoreSql::kSetAuthorization));
        VISTELLO_TRY(st.bind(1, applicationIdentifier).bind(2, code).run());
        return true;
    }());
}

bool StoreChangeRequest::prepareCommit()
{
    // What the commit promises must be possible before it is made: every original to place or remove is in a
    // folder this process can change, and no link stands where an original should be.
    std::set<std::string_view> folders; // originals share folders: each is looked at once
    for (const auto& file : copied_) {
        const std::string_view stored = file.stored;
        if (!folders.insert(stored.substr(0, stored.rfind('/'))).second) {
            continue;
        }
        if (auto writable = library_.checkWritable(file.stored); !writable) {
            return fail(std::move(writable).error());
        }
    }
    for (const auto& stored : deleted_) {
        auto kind = library_.kindOf(stored);
        if (!kind) {
            return fail(std::move(kind).error());
        }
        const std::string file = library_.path() + "/" + stored;
        if (*kind == LibraryFolder::Kind::link) {
            return fail(Error::fromErrno(ELOOP, "unlinkat", file)
                            .within(file + ": a symbolic link where an original should be"));
        }
        if (*kind != LibraryFolder::Kind::missing) {
            if (auto writable = library_.checkWritable(stored); !writable) {
                return fail(std::move(writable).error().within("cannot remove " + file));
            }
        }
    }
    if (staging_ && !copied_.empty()) {
        if (auto flushed = staging_->synchronize(); !flushed) {
            return fail(std::move(flushed).error());
        }
    }
    return true;
}

void StoreChangeRequest::discardCopies()
{
    copied_.clear();
    stagedByStored_.clear();
    staging_.reset(); // removes the staging folder with what it holds
    thumbnails_.clear();
    unthumbnailed_.clear();
}

Result<void> StoreChangeRequest::removeDeletedOriginals()
{
    std::optional<Error> first;
    LibraryFolder::OpenBuckets buckets;
    for (const auto& file : copied_) {
        // A file that cannot be moved now stays in the staging folder; the next sweep puts it in place.
        if (auto placed =
                library_.placeOriginal(staging_->descriptor(), staging_->folder(), file.staged, file.stored, &buckets);
            !placed) {
            staging_->abandon();
            first = std::move(placed).error();
            break;
        }
    }
    copied_.clear();
    stagedByStored_.clear();
    staging_.reset();
    for (const auto& stored : deleted_) {
        auto removed = library_.removeOriginal(stored);
        if (!removed && removed.error().code != ENOENT && !first) {
            first = std::move(removed).error();
        }
    }
    deleted_.clear();
    storeThumbnails();
    if (first) {
        return std::move(*first).within("committed, but");
    }
    return Result<void>::success();
}

void StoreChangeRequest::storeThumbnails()
{
    if (thumbnails_.empty() && unthumbnailed_.empty()) {
        return;
    }
    // A thumbnail file that cannot be used costs only a rebuild: the batch stands either way.
    if (auto store = ThumbnailStore::open(library_)) {
        auto written = (*store)->put(thumbnails_);
        auto dropped = written ? (*store)->drop(unthumbnailed_) : Result<void>::success();
        if ((!written && sqliteFoundDamage(written.error())) || (!dropped && sqliteFoundDamage(dropped.error()))) {
            ThumbnailStore::setAside(library_, **store);
        }
    }
    thumbnails_.clear();
    unthumbnailed_.clear();
}
