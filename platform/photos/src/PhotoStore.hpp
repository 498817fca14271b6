#pragma once

#include "Photos/PHPhotoLibrary.hpp"

#include <cstdint>
#include <memory>
#include <string>

class LibraryFolder;
class SqliteDatabase;
struct Error;
template <class T> class Result;

// Whether the store file holds a library this build can use: not newer than it, and with its schema, unless it
// is a new one (no tables, no originals yet; only when opening, which sets it up). The error names the file and
// the way out.
enum class StoreUse { open, check };
Result<void> checkStore(SqliteDatabase& db, const LibraryFolder& folder, StoreUse use);

// The store's schema version, and the newest this build knows.
Result<std::int64_t> schemaVersion(SqliteDatabase& db);
std::int64_t newestSchema();

// Brings the store to the newest schema in one write transaction (a store with no schema yet gets all of it and
// an identity of its own). With `backupFirst`, a store of an older schema is first copied beside it, once per
// version ("<file>.backup-schema-<version>").
Result<void> migrateStore(SqliteDatabase& db, bool backupFirst);

// The time now in UTC, as file names carry it ("20260501T140322Z").
std::string utcTimeStamp();

// Writes a copy of the store to the new file `file` (VACUUM INTO).
Result<void> writeBackup(SqliteDatabase& db, const std::string& file);

// Opens the store-backed library in a folder.
std::shared_ptr<PHPhotoLibrary> openPhotoStoreLibrary(const std::string& path, bool create,
                                                      std::shared_ptr<NSError>& error);
