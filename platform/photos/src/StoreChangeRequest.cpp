/*
 * Turns edits to assets, albums and authorisations into SQL on a connection whose transaction the
 * caller owns; nothing here begins, commits or rolls back. A refused edit keeps its message in
 * error_ and returns false or no value, while SQLite errors pass through as exceptions. Earlier
 * statements have already run by then, so the caller has to roll back. Files don't follow the
 * transaction, so copied_ and deleted_ list them: discardCopies belongs after a rollback,
 * removeDeletedOriginals after a commit.
 */
#include "StoreChangeRequest.hpp"

#include "Foundation/NSDate.hpp"
#include "MediaProbe.hpp"
#include "Sqlite.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// FNV-1a over the content: a cheap first filter; equal content is then confirmed byte by byte.
std::optional<std::uint64_t> contentHash(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The hashes are kept in the store, so changing this start value or the multiplier would stop
    // new files from matching assets already there.
    std::uint64_t h = 1469598103934665603ull;
    std::array<char, 65536> buffer{};
    // The last read comes up short and ends the loop, but its bytes are still counted by gcount
    // and hashed first. An empty file gives the start value.
    while (in) {
        in.read(buffer.data(), buffer.size());
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            h ^= static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
            h *= 1099511628211ull;
        }
    }
    // Reaching the end also sets the fail state, so only bad() tells a real read error from a
    // normal finish.
    if (in.bad()) {
        return std::nullopt;
    }
    return h;
}

bool sameContent(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) {
        return false;
    }
    std::array<char, 65536> bx{}, by{};
    while (true) {
        x.read(bx.data(), bx.size());
        y.read(by.data(), by.size());
        // Both files are read in equal blocks, so differing counts mean differing lengths. Two
        // equal files of 70000 bytes compare 65536 bytes, then 4464, then get 0 from both and
        // match.
        if (x.gcount() != y.gcount()) {
            return false;
        }
        if (x.gcount() == 0) {
            return true;
        }
        if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) {
            return false;
        }
    }
}

double now()
{
    // Seconds since the NSDate reference date, the same scale fileModificationDate returns, so the
    // stored dates can be compared.
    return NSDate::now().timeIntervalSinceReferenceDate();
}

std::optional<double> fileModificationDate(const std::string& path)
{
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    // The file clock may count from an epoch of its own, so the time goes through the system clock
    // to become Unix seconds before NSDate shifts it.
    auto sys = std::chrono::file_clock::to_sys(time);
    double unix = std::chrono::duration<double>(sys.time_since_epoch()).count();
    return NSDate::fromUnix(unix).timeIntervalSinceReferenceDate();
}

} // namespace

std::string makeLocalIdentifier(const char* suffix)
{
    // 122 random bits straight from the kernel for every identifier: a generator seeded once per process
    // could repeat another process's sequence, and identifiers are UNIQUE in the store.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // The kernel may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what is already filled.
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("cannot read the kernel's random source: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // variant 10
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36 + std::strlen(suffix));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 36
        // characters, a length addAsset relies on to cut the UUID out again.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0f]);
    }
    return text + suffix;
}

bool StoreChangeRequest::fail(std::string message)
{
    // The first failure is kept, as later ones may just follow from it. The false result lets
    // callers fail and return in one statement.
    if (error_.empty()) {
        error_ = std::move(message);
    }
    return false;
}

std::int64_t StoreChangeRequest::assetRow(const std::string& identifier)
{
    SqliteStatement st(db_, "SELECT id FROM assets WHERE identifier = ?");
    st.bind(1, identifier);
    // Callers take a negative row as "not found", so -1 stands for an unknown identifier.
    return st.step() ? st.columnInt(0) : -1;
}

std::int64_t StoreChangeRequest::albumRow(const std::string& identifier)
{
    SqliteStatement st(db_, "SELECT id FROM albums WHERE identifier = ?");
    st.bind(1, identifier);
    return st.step() ? st.columnInt(0) : -1;
}

std::vector<std::int64_t> StoreChangeRequest::members(std::int64_t album)
{
    std::vector<std::int64_t> rows;
    SqliteStatement st(db_, "SELECT asset_id FROM album_members WHERE album_id = ? ORDER BY position");
    st.bind(1, album);
    while (st.step()) {
        rows.push_back(st.columnInt(0));
    }
    return rows;
}

void StoreChangeRequest::writeMembers(std::int64_t album, const std::vector<std::int64_t>& rows)
{
    // The whole membership is replaced: old rows go first, then the list is written with positions
    // 0, 1, 2 and so on, which also closes gaps.
    SqliteStatement del(db_, "DELETE FROM album_members WHERE album_id = ?");
    del.bind(1, album).run();
    SqliteStatement ins(db_, "INSERT INTO album_members (album_id, asset_id, position) VALUES (?, ?, ?)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        ins.reset();
        ins.bind(1, album).bind(2, rows[i]).bind(3, static_cast<std::int64_t>(i)).run();
    }
}

std::optional<PHChangeRequest::AddResult> StoreChangeRequest::addAsset(const std::string& path,
                                                                       std::optional<PHAssetMediaSubtype> subtypes)
{
    // After a failed edit the batch is lost anyway, so no further file is probed or copied.
    if (!error_.empty()) {
        return std::nullopt;
    }
    auto probed = probeMedia(path);
    if (auto* message = std::get_if<std::string>(&probed)) {
        fail(*message);
        return std::nullopt;
    }
    auto info = std::get<MediaInfo>(probed);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    auto hash = contentHash(path);
    if (ec || !hash) {
        fail(path + ": cannot be read");
        return std::nullopt;
    }
    // SQLite integers are signed, so the 64 bits are kept as they are and a large hash is stored
    // as a negative number. The lookup and the insert use this same value.
    const auto storedHash = static_cast<std::int64_t>(*hash);
    {
        SqliteStatement st(db_, "SELECT identifier, original FROM assets WHERE content_size = ? AND content_hash = ?");
        st.bind(1, static_cast<std::int64_t>(size)).bind(2, storedHash);
        // Several assets can share size and hash, so each candidate is compared in full. If its
        // original can't be opened, it doesn't count as a match and the file is added anew.
        while (st.step()) {
            if (sameContent(path, st.columnText(1))) {
                // The content is already stored: the existing identifier is returned, nothing is
                // copied, and the subtypes passed in are not applied.
                return AddResult{st.columnText(0), true};
            }
        }
    }
    std::string identifier = makeLocalIdentifier("/L0/001");
    std::string uuid = identifier.substr(0, 36);
    // Originals are spread over folders named by the first two hex digits, so a UUID starting with
    // 3F goes to originals/3F.
    fs::path folder = fs::path(libraryPath_) / "originals" / uuid.substr(0, 2);
    fs::path target = folder / (uuid + info.extension);
    fs::create_directories(folder, ec);
    if (ec || !fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec) || ec) {
        fail(path + ": cannot copy into the library: " + ec.message());
        return std::nullopt;
    }
    // Noted before the insert, so that discardCopies can still remove the file if the statement
    // throws.
    copied_.push_back(target.string());
    // The date found in the media wins. The fallback reads the source file, as the copy may carry
    // a newer time; if that fails too, the date is stored as NULL.
    auto created = info.creationDate ? info.creationDate : fileModificationDate(path);
    SqliteStatement st(db_, "INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, "
                            "creation_date, modification_date, favorite, original, content_size, content_hash, added) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)");
    // One reading of the clock serves both the modification and the added date, so they start out
    // equal.
    double t = now();
    st.bind(1, identifier)
        .bind(2, static_cast<std::int64_t>(info.mediaType))
        .bind(3, static_cast<std::int64_t>(static_cast<std::uint64_t>(subtypes ? *subtypes : info.subtypes)))
        .bind(4, info.pixelWidth)
        .bind(5, info.pixelHeight)
        .bind(6, info.duration)
        .bind(7, created)
        .bind(8, t)
        .bind(9, target.string())
        .bind(10, static_cast<std::int64_t>(size))
        .bind(11, storedHash)
        .bind(12, t)
        .run();
    return AddResult{identifier, false};
}

bool StoreChangeRequest::deleteAsset(const std::string& assetIdentifier)
{
    SqliteStatement st(db_, "SELECT original FROM assets WHERE identifier = ?");
    st.bind(1, assetIdentifier);
    if (!st.step()) {
        return fail("no asset " + assetIdentifier);
    }
    // The path has to be read before the row is deleted, as it is recorded nowhere else.
    std::string original = st.columnText(0);
    SqliteStatement del(db_, "DELETE FROM assets WHERE identifier = ?");
    del.bind(1, assetIdentifier).run();
    // The file is only queued here; a rollback brings the row back and must find its original in
    // place.
    deleted_.push_back(original);
    return true;
}

bool StoreChangeRequest::setFavorite(const std::string& assetIdentifier, bool favorite)
{
    SqliteStatement st(db_, "UPDATE assets SET favorite = ?, modification_date = ? WHERE identifier = ?");
    st.bind(1, static_cast<std::int64_t>(favorite ? 1 : 0)).bind(2, now()).bind(3, assetIdentifier).run();
    // SQLite counts matched rows even if the values stay the same, so zero changes means the
    // identifier is unknown, not that the flag was already set.
    return db_.changes() > 0 || fail("no asset " + assetIdentifier);
}

bool StoreChangeRequest::setSubtypes(const std::string& assetIdentifier, PHAssetMediaSubtype subtypes)
{
    SqliteStatement st(db_, "UPDATE assets SET subtypes = ?, modification_date = ? WHERE identifier = ?");
    st.bind(1, static_cast<std::int64_t>(static_cast<std::uint64_t>(subtypes))).bind(2, now()).bind(3, assetIdentifier).run();
    return db_.changes() > 0 || fail("no asset " + assetIdentifier);
}

std::optional<std::string> StoreChangeRequest::createAlbum(const std::string& title)
{
    std::string identifier = makeLocalIdentifier("/L0/040");
    SqliteStatement st(db_, "INSERT INTO albums (identifier, title, created) VALUES (?, ?, ?)");
    st.bind(1, identifier).bind(2, title).bind(3, now()).run();
    return identifier;
}

bool StoreChangeRequest::renameAlbum(const std::string& albumIdentifier, const std::string& title)
{
    SqliteStatement st(db_, "UPDATE albums SET title = ? WHERE identifier = ?");
    st.bind(1, title).bind(2, albumIdentifier).run();
    return db_.changes() > 0 || fail("no album " + albumIdentifier);
}

bool StoreChangeRequest::deleteAlbum(const std::string& albumIdentifier)
{
    SqliteStatement st(db_, "DELETE FROM albums WHERE identifier = ?");
    st.bind(1, albumIdentifier).run();
    return db_.changes() > 0 || fail("no album " + albumIdentifier);
}

bool StoreChangeRequest::addAssetsToAlbum(const std::string& albumIdentifier, const std::vector<std::string>& assets)
{
    std::int64_t album = albumRow(albumIdentifier);
    if (album < 0) {
        return fail("no album " + albumIdentifier);
    }
    // Appended after the last position; the album's other rows stay as they are.
    SqliteStatement add(db_, "INSERT OR IGNORE INTO album_members (album_id, asset_id, position) "
                             "SELECT ?1, ?2, coalesce(max(position), -1) + 1 FROM album_members WHERE album_id = ?1");
    // The position is worked out afresh for each insert: an empty album starts at 0, and positions
    // 0, 2 and 5 are followed by 6.
    for (const auto& id : assets) {
        std::int64_t row = assetRow(id);
        // Assets earlier in the list are already inserted at this point; undoing them is left to
        // the caller's rollback.
        if (row < 0) {
            return fail("no asset " + id);
        }
        add.reset();
        add.bind(1, album).bind(2, row).run();
    }
    return true;
}

bool StoreChangeRequest::removeAssetsFromAlbum(const std::string& albumIdentifier,
                                               const std::vector<std::string>& assets)
{
    std::int64_t album = albumRow(albumIdentifier);
    if (album < 0) {
        return fail("no album " + albumIdentifier);
    }
    // Positions may have gaps: only their order counts.
    SqliteStatement remove(db_, "DELETE FROM album_members WHERE album_id = ? AND asset_id = ?");
    // A known asset that isn't in the album deletes no row and is no error, while an unknown
    // identifier fails the call.
    for (const auto& id : assets) {
        std::int64_t row = assetRow(id);
        if (row < 0) {
            return fail("no asset " + id);
        }
        remove.reset();
        remove.bind(1, album).bind(2, row).run();
    }
    return true;
}

bool StoreChangeRequest::moveAssetInAlbum(const std::string& albumIdentifier, const std::string& assetIdentifier,
                                          std::int64_t position)
{
    std::int64_t album = albumRow(albumIdentifier);
    if (album < 0) {
        return fail("no album " + albumIdentifier);
    }
    std::int64_t row = assetRow(assetIdentifier);
    auto rows = members(album);
    auto it = std::find(rows.begin(), rows.end(), row);
    if (row < 0 || it == rows.end()) {
        return fail("asset " + assetIdentifier + " is not in album " + albumIdentifier);
    }
    if (position < 0) {
        return fail("position " + std::to_string(position) + " is negative");
    }
    // The asset is taken out first, so the position counts in the list without it, and one past
    // the end is cut to the end. Moving 10 to position 2 in 10, 20, 30, 40 gives 20, 30, 10, 40;
    // position 99 would put it last.
    rows.erase(it);
    auto at = std::min<std::size_t>(static_cast<std::uint64_t>(position), rows.size());
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), row);
    writeMembers(album, rows);
    return true;
}

bool StoreChangeRequest::setAuthorizationStatus(const std::string& applicationIdentifier, PHAuthorizationStatus status)
{
    // An enum can carry a number outside its named values, so the range is checked before it
    // reaches the store.
    auto code = static_cast<std::int64_t>(status);
    if (code < 0 || code > 4) {
        return fail("status " + std::to_string(code) + " is not an authorisation status");
    }
    if (applicationIdentifier.empty()) {
        return fail("empty application identifier");
    }
    // This status is stored as the absence of a row, so setting it for an application without one
    // also succeeds.
    if (status == PHAuthorizationStatus::notDetermined) {
        SqliteStatement st(db_, "DELETE FROM authorizations WHERE app_id = ?");
        st.bind(1, applicationIdentifier).run();
        return true;
    }
    SqliteStatement st(db_, "INSERT INTO authorizations (app_id, status) VALUES (?, ?) "
                            "ON CONFLICT(app_id) DO UPDATE SET status = excluded.status");
    st.bind(1, applicationIdentifier).bind(2, code).run();
    return true;
}

void StoreChangeRequest::discardCopies()
{
    // Errors are ignored, so one file that can't be removed doesn't keep the others. Clearing the
    // list makes a second call harmless.
    for (const auto& file : copied_) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    copied_.clear();
}

void StoreChangeRequest::removeDeletedOriginals()
{
    // The commit has already happened, so a failed removal can't undo the edit: it just leaves a
    // file that the deleted row no longer names.
    for (const auto& file : deleted_) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    deleted_.clear();
}
