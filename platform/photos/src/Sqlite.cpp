/*
 * Wraps a SQLite connection, its prepared statements and its transactions in objects that release
 * them on scope exit, and turns failing result codes into SqliteError. A statement is prepared
 * against a connection, bound, stepped row by row and read by column. It keeps a reference to the
 * connection, so the connection must outlive it. Statements from the cache belong to the
 * connection and are lent out through a handle that resets them.
 */
#include "Sqlite.hpp"

#include <sqlite3.h>

#include <limits>

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    // SQLite keeps just the latest error per connection, so the message has to be read before
    // another call on it.
    throw SqliteError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, bool create, bool readOnly) : path_(path)
{
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create && !readOnly) {
        flags |= SQLITE_OPEN_CREATE;
    }
    // The connection has no mutex of its own, so two threads must not use it at the same time.
    flags |= SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // A failed open usually still yields a handle that has to be closed. The destructor
        // doesn't run when the constructor throws, and the message belongs to the handle, so it is
        // copied first.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("cannot open " + path + ": " + message);
    }
    // A lock held by another connection is waited for, up to 10 seconds, before a call fails as
    // busy.
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase()
{
    // The cached statements are finalized while the connection is still open; left to member
    // destruction, they would go after the close.
    cache_.clear();
    sqlite3_close_v2(db_);
}

SqliteCachedStatement SqliteDatabase::cached(const std::string& sql)
{
    // The key is the exact SQL text. If preparing throws, the slot stays empty and the next call
    // tries again.
    auto& slot = cache_[sql];
    if (!slot) {
        slot = std::make_unique<SqliteStatement>(*this, sql);
    }
    return SqliteCachedStatement(*slot);
}

SqliteCachedStatement::~SqliteCachedStatement()
{
    statement_.reset();
}

void SqliteDatabase::exec(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw SqliteError(text);
    }
}

std::int64_t SqliteDatabase::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(db_);
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, std::string_view sql) : db_(db)
{
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw SqliteError("statement too long");
    }
    if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        fail(db.handle(), "cannot prepare statement");
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        fail(db_.handle(), "bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) {
        fail(db_.handle(), "bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
    // step.
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(db_.handle(), "bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
        fail(db_.handle(), "bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<double>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

bool SqliteStatement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(db_.handle(), "query failed");
}

void SqliteStatement::reset()
{
    // Resetting alone would keep the old parameter values, so they are cleared separately and
    // unbound ones read as NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

std::int64_t SqliteStatement::columnInt(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::columnDouble(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::columnText(int column) const
{
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The length is asked for after the text, since fetching the text may convert the value. Using
    // it keeps embedded zero bytes.
    int n = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool SqliteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<double> SqliteStatement::columnOptionalDouble(int column) const
{
    // SQLite reads NULL as 0.0, so the two must be told apart first.
    if (columnIsNull(column)) {
        return std::nullopt;
    }
    return columnDouble(column);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db)
{
    // Taking the write lock at once avoids failing halfway, when a read would have to become a
    // write.
    db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (const SqliteError&) {
            // Nothing to undo when the transaction was already ended by an error.
        }
    }
}

void SqliteTransaction::commit()
{
    db_.exec("COMMIT");
    // Reached only if COMMIT succeeded; otherwise the destructor still rolls back.
    done_ = true;
}
