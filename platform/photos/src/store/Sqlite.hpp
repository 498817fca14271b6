#pragma once

#include "Foundation/Result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Thin RAII layer over SQLite. Every call that can fail answers a Result whose Error names the step
// ("opening", "preparing", "stepping" ...), the database file, SQLite's own words and its extended result
// code (the errno behind it, when there is one, is the Error's code). Statements take bound parameters only.

class SqliteStatement;
class SqliteCachedStatement;

// Whether the failure is SQLite finding the file damaged ("malformed", "not a database"), as opposed to
// busy, missing or unwritable.
bool sqliteFoundDamage(const vistello::Error& error);

class SqliteDatabase {
public:
    // Opens (creating when `create`) the database file; with `noFollow`, a link at its name is refused.
    static vistello::Result<SqliteDatabase> open(const std::string& path, bool create, bool readOnly = false,
                                                 bool noFollow = false);
    // Opens the database file for reading only, writing nothing beside it (mode=ro); `immutable` also takes
    // no locks and ignores any write-ahead log, for a file no writer can reach.
    static vistello::Result<SqliteDatabase> openReadOnly(const std::string& path, bool immutable);
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) = delete;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    vistello::Result<void> exec(const std::string& sql);
    vistello::Result<SqliteStatement> prepare(std::string_view sql);
    std::int64_t lastInsertRowid() const;
    int changes() const;
    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    // A statement of this connection prepared once and kept, for the statements run on every fetch. The
    // handle resets it when it goes out of scope, so it never holds a read open. Not for two uses at once.
    vistello::Result<SqliteCachedStatement> cached(const std::string& sql);

private:
    SqliteDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    static vistello::Result<SqliteDatabase> adoptOpened(int rc, sqlite3* db, const std::string& path);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> cache_;
};

class SqliteStatement {
public:
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1. A bind can only fail by misuse (an index out of range, a text too long):
    // the first failure is kept and answered by the next step() or run().
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, std::string_view value);
    SqliteStatement& bindNull(int index);
    SqliteStatement& bind(int index, const std::optional<double>& value);
    SqliteStatement& bindBlob(int index, std::span<const std::uint8_t> value);

    // True while a row is available.
    vistello::Result<bool> step();
    // Ready to run again, with the parameters cleared.
    vistello::Result<void> reset();
    // Runs to completion (for statements without rows).
    vistello::Result<void> run();

    std::int64_t columnInt(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    bool columnIsNull(int column) const;
    std::optional<double> columnOptionalDouble(int column) const;
    // The bytes of a blob column (copied out: they last only until the next step).
    std::vector<std::uint8_t> columnBlob(int column) const;

private:
    friend class SqliteDatabase;
    // The connection's handle, not the wrapper: a database may be moved while its statements live.
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void noteBindFailure(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::optional<vistello::Error> bindFailure_;
};

class SqliteCachedStatement {
public:
    explicit SqliteCachedStatement(SqliteStatement& statement) : statement_(&statement) {}
    ~SqliteCachedStatement();
    SqliteCachedStatement(SqliteCachedStatement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr))
    {
    }
    SqliteCachedStatement& operator=(SqliteCachedStatement&& other) = delete;
    SqliteCachedStatement(const SqliteCachedStatement&) = delete;
    SqliteCachedStatement& operator=(const SqliteCachedStatement&) = delete;
    SqliteStatement* operator->() const { return statement_; }
    SqliteStatement& operator*() const { return *statement_; }

private:
    SqliteStatement* statement_;
};

// A transaction that rolls back in the destructor unless committed, so an early return on a failure
// leaves the database as it was.
class SqliteTransaction {
public:
    enum class Kind {
        deferred,  // BEGIN: takes locks on first use (reads)
        immediate, // BEGIN IMMEDIATE: takes the write lock at once
    };
    static vistello::Result<SqliteTransaction> begin(SqliteDatabase& db, Kind kind = Kind::immediate);
    ~SqliteTransaction();
    SqliteTransaction(SqliteTransaction&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), done_(std::exchange(other.done_, true))
    {
    }
    SqliteTransaction& operator=(SqliteTransaction&& other) = delete;
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    vistello::Result<void> commit();

private:
    explicit SqliteTransaction(SqliteDatabase& db) : db_(&db) {}

    SqliteDatabase* db_;
    bool done_ = false;
};
