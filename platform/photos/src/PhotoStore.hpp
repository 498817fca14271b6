#pragma once

#include "Photos/PHPhotoLibrary.hpp"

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

// Writes a copy of the store to the new file `file` (VACUUM INTO).
Result<void> writeBackup(SqliteDatabase& db, const std::string& file);

// Opens the store-backed library in a folder.
std::shared_ptr<PHPhotoLibrary> openPhotoStoreLibrary(const std::string& path, bool create,
                                                      std::shared_ptr<NSError>& error);
