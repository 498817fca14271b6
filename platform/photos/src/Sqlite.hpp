#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

// Thin RAII layer over SQLite. Failures throw SqliteError (inside the platform only; the library turns
// them into NSError values). Statements take bound parameters only.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteStatement;
class SqliteCachedStatement;

class SqliteDatabase {
public:
    // Opens (creating when `create`) the database file. Throws on failure.
    SqliteDatabase(const std::string& path, bool create, bool readOnly = false);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void exec(const std::string& sql);
    std::int64_t lastInsertRowid() const;
    int changes() const;
    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    // A statement of this connection prepared once and kept, for the statements run on every fetch. The
    // handle resets it when it goes out of scope, so it never holds a read open. Not for two uses at once.
    SqliteCachedStatement cached(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
    std::string path_;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> cache_;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, std::string_view value);
    SqliteStatement& bindNull(int index);
    SqliteStatement& bind(int index, const std::optional<double>& value);

    // True while a row is available.
    bool step();
    void reset();
    // Runs to completion (for statements without rows).
    void run();

    std::int64_t columnInt(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    bool columnIsNull(int column) const;
    std::optional<double> columnOptionalDouble(int column) const;

private:
    SqliteDatabase& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteCachedStatement {
public:
    explicit SqliteCachedStatement(SqliteStatement& statement) : statement_(statement) {}
    ~SqliteCachedStatement();
    SqliteCachedStatement(const SqliteCachedStatement&) = delete;
    SqliteCachedStatement& operator=(const SqliteCachedStatement&) = delete;
    SqliteStatement* operator->() const { return &statement_; }
    SqliteStatement& operator*() const { return statement_; }

private:
    SqliteStatement& statement_;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();

private:
    SqliteDatabase& db_;
    bool done_ = false;
};
