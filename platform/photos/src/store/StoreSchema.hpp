#pragma once

#include "Foundation/Result.hpp"

#include <cstdint>
#include <string>
#include <vector>

class LibraryFolder;
class SqliteDatabase;

// The store's schema and its migrations (every table, index and trigger is written here), the checks that a
// store file is one this build can use, and its backups.

// Whether the store file holds a library this build can use: not newer than it, and with its schema, unless it
// is a new one (no tables, no originals yet; only when opening, which sets it up). The error names the file and
// the way out.
enum class StoreUse { open, check };
vistello::Result<void> checkStore(SqliteDatabase& db, const LibraryFolder& folder, StoreUse use);

// Whether this process can change the library folder and its store file.
bool storeIsWritable(const LibraryFolder& library);
// The store file `dbPath` of `library` opened as this process can use it: for writing when `writable`; else
// read-only, and without taking locks when no writer left a log and nobody here can write the folder. Its
// schema is not checked (checkStore).
vistello::Result<SqliteDatabase> openStoreFile(const LibraryFolder& library, const std::string& dbPath, bool writable);

// What a user whose store was lost can do (the originals are untouched), for error messages.
const char* storeWayOut();

// The store's schema version, and the newest this build knows.
vistello::Result<std::int64_t> schemaVersion(SqliteDatabase& db);
std::int64_t newestSchema();

// Brings the store to the newest schema in one write transaction (a store with no schema yet gets all of it and
// an identity of its own). With `backupFirst`, a store of an older schema is first copied beside it, once per
// version ("<file>.backup-schema-<version>").
vistello::Result<void> migrateStore(SqliteDatabase& db, bool backupFirst);

// The day library_day_counts files the assets without a creation date under: before every other day.
inline constexpr std::int64_t kNoDateDay = -(std::int64_t{1} << 62);
// The day of the library's order that the date `date` (an SQL expression) falls in, as library_day_counts
// counts them: a bucket that never decreases as the date grows (rows without a date before every day), so the
// assets before a date are those of the days before its own and of its own day before it.
inline std::string orderDayOf(const std::string& date)
{
    return "coalesce(CAST(" + date + " / 86400 AS INTEGER), " + std::to_string(kNoDateDay) + ")";
}
// The largest date (seconds) whose day is counted in library_day_counts; later or unusual dates are counted one
// by one.
inline constexpr double kLargestCountedDate = 1e15;

// The lists whose kept counts (album_counts, library_counts, library_day_counts) disagree with their rows, named for a
// user
// ("all assets", a smart album's title, an album's quoted title); and the counts built again from the rows.
vistello::Result<std::vector<std::string>> miscountedLists(SqliteDatabase& db);
vistello::Result<void> rebuildCounts(SqliteDatabase& db);

// Writes a copy of the store to the new file `file` (VACUUM INTO).
vistello::Result<void> writeBackup(SqliteDatabase& db, const std::string& file);

// The time now in UTC, as the names of backups and kept stores carry it ("20260501T140322Z").
std::string utcTimeStamp();
