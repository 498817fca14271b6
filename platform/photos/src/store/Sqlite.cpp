/*
 * Opens SQLite databases, runs statements on them, and turns SQLite's return codes into Results
 * whose errors name the operation, the file and, where there is one, the start of the statement.
 * Both ways of opening meet in adoptOpened; the connection then hands out statements, fresh from
 * prepare() or shared from its cache through cached(). Parameters are bound first, a failed bind
 * surfaces at the following step(), and columns are read from the row that step reached.
 * Transactions run their BEGIN and COMMIT through the same cache.
 */
#include "Sqlite.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <limits>

using vistello::Error;
using vistello::Result;

namespace {

// The start of a statement's text, on one line, to say which statement failed.
std::string excerpt(std::string_view sql)
{
    constexpr std::size_t kLongest = 60;
    std::string text;
    for (char c : sql) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        // Runs of whitespace shrink to one space and leading ones vanish: "SELECT a\n  FROM t"
        // becomes "SELECT a FROM t".
        if (space && (text.empty() || text.back() == ' ')) {
            continue;
        }
        if (text.size() == kLongest) {
            while (!text.empty() && text.back() == ' ') {
                text.pop_back();
            }
            return "\"" + text + "...\"";
        }
        text += space ? ' ' : c;
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return "\"" + text + "\"";
}

// A statement holds only the raw handle, so the path is asked of the connection; an empty answer
// makes sqliteError leave out the " in ..." part.
std::string fileOf(sqlite3* db)
{
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    return name ? name : "";
}

// What SQLite says about the failure `rc` of `operation` (on `what`, a statement) on the file `path`.
// `words` replaces the connection's message when the call gave its own.
Error sqliteError(sqlite3* db, int rc, const std::string& operation, const std::string& path,
                  const std::string& what = {}, const char* words = nullptr)
{
    // The handle reports its most recent failure, so call this before anything else runs on it.
    // Callers that refuse an oversized value themselves pass a null `db`, since the connection
    // knows nothing of that failure.
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = words ? words : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    Error error = Error::fromMessage(operation, message + " (SQLite error " + std::to_string(extended) + ")", path);
    // The system's reason is only SQLite's own for failures of file access; otherwise it may be stale.
    const int primary = extended & 0xff;
    if (db && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
        error.code = sqlite3_system_errno(db);
    }
    // "opening /a/library.sqlite", "stepping "SELECT ..." in /a/library.sqlite"
    error.context = operation + " " + (what.empty() ? path : path.empty() ? what : what + " in " + path);
    return error;
}

} // namespace

// What sqlite3_open_v2 answered: the connection, set up as every one is (busy wait, extended codes), or
// the error, with the handle it made for reporting that error closed.
Result<SqliteDatabase> SqliteDatabase::adoptOpened(int rc, sqlite3* db, const std::string& path)
{
    if (rc != SQLITE_OK) {
        // The message lives in the handle, so the error is built before the close. Closing a null
        // handle does nothing.
        Error error = sqliteError(db, rc, "opening", path);
        sqlite3_close(db);
        return error;
    }
    // In milliseconds: a call that meets another connection's lock retries for about ten seconds
    // before it answers busy.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 1);
    return SqliteDatabase(db, path);
}

Result<SqliteDatabase> SqliteDatabase::open(const std::string& path, bool create, bool readOnly, bool noFollow)
{
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (noFollow) {
        flags |= SQLITE_OPEN_NOFOLLOW;
    }
    // SQLite accepts the create flag only together with read-write, so `readOnly` wins over
    // `create`.
    if (create && !readOnly) {
        flags |= SQLITE_OPEN_CREATE;
    }
    // Without SQLite's own mutex, callers must keep two threads from using this connection, or its
    // statements, at once.
    flags |= SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    return adoptOpened(rc, db, path);
}

Result<SqliteDatabase> SqliteDatabase::openReadOnly(const std::string& path, bool immutable)
{
    // A URI, so the path's own characters are escaped: anything but unreserved ones and '/'.
    std::string uri = "file:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : path) {
        // Unsigned, because a negative char would index outside kHex. A space (0x20) becomes
        // "%20"; an unescaped '?' would end the path and start the query part.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0f];
        }
    }
    uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // Errors name the path as the caller gave it, not the escaped URI.
    return adoptOpened(rc, db, path);
}

bool sqliteFoundDamage(const Error& error)
{
    // The words every failure here ends with: "... (SQLite error N)".
    const std::string mark = "(SQLite error ";
    // Searched from the end, so the same words inside SQLite's message cannot be taken for the
    // code.
    const auto at = error.detail.rfind(mark);
    if (at == std::string::npos) {
        return false;
    }
    const int code = std::atoi(error.detail.c_str() + at + mark.size());
    // The low byte is the primary code: the extended code 267 gives 267 & 0xff = 11,
    // SQLITE_CORRUPT.
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), cache_(std::move(other.cache_))
{
}

SqliteDatabase::~SqliteDatabase()
{
    // Members are destroyed only after this body, so the cached statements are finalized here,
    // ahead of the close. Should other statements still be alive, sqlite3_close_v2 puts off the
    // real close until the last is finalized.
    cache_.clear();
    sqlite3_close_v2(db_);
}

Result<SqliteCachedStatement> SqliteDatabase::cached(const std::string& sql)
{
    auto& slot = cache_[sql];
    if (!slot) {
        auto prepared = prepare(sql);
        if (!prepared) {
            cache_.erase(sql);
            return std::move(prepared).error();
        }
        // Held by pointer, so the statement keeps its address when the map rehashes or the
        // database is moved, and handles already given out stay valid.
        slot = std::make_unique<SqliteStatement>(std::move(prepared).value());
    }
    return SqliteCachedStatement(*slot);
}

SqliteCachedStatement::~SqliteCachedStatement()
{
    // Null once the handle has been moved from, so only the last holder resets the statement.
    if (statement_) {
        // A failure here repeats the step's, which its caller has already been told.
        (void)statement_->reset();
    }
}

Result<void> SqliteDatabase::exec(const std::string& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error error = sqliteError(db_, rc, "running", path_, excerpt(sql), message);
        // SQLite allocated the message, so it is freed with sqlite3_free, after the error has
        // copied it.
        sqlite3_free(message);
        return error;
    }
    return Result<void>::success();
}

Result<SqliteStatement> SqliteDatabase::prepare(std::string_view sql)
{
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return sqliteError(nullptr, SQLITE_TOOBIG, "preparing", path_, excerpt(sql), "statement too long");
    }
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string_view need not end in a null. Only the first statement
    // in `sql` is compiled; exec() runs several.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return sqliteError(db_, rc, "preparing", path_, excerpt(sql));
    }
    return SqliteStatement(db_, stmt);
}

std::int64_t SqliteDatabase::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::changes() const
{
    // Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as
    // it was, so read it right after the write.
    return sqlite3_changes(db_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bindFailure_(std::move(other.bindFailure_))
{
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

void SqliteStatement::noteBindFailure(int rc)
{
    // The error is captured now, since a later call on the connection would overwrite it.
    if (rc != SQLITE_OK && !bindFailure_) {
        bindFailure_ = sqliteError(db_, rc, "binding a parameter of", fileOf(db_), excerpt(sqlite3_sql(stmt_)));
    }
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    noteBindFailure(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    noteBindFailure(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value)
{
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        if (!bindFailure_) {
            bindFailure_ =
                sqliteError(nullptr, SQLITE_TOOBIG, "binding a parameter of", fileOf(db_), excerpt(sqlite3_sql(stmt_)));
        }
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before
    // step().
    noteBindFailure(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    noteBindFailure(sqlite3_bind_null(stmt_, index));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<double>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Result<bool> SqliteStatement::step()
{
    // A parameter whose bind failed could run as NULL, so the statement is not stepped at all. The
    // failure stays until reset().
    if (bindFailure_) {
        return *bindFailure_;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return sqliteError(db_, rc, "stepping", fileOf(db_), excerpt(sqlite3_sql(stmt_)));
}

Result<void> SqliteStatement::reset()
{
    bindFailure_.reset();
    // The code repeats the last step's failure; the statement is reset all the same. SQLite keeps
    // bindings across a reset, hence the separate clearing.
    const int rc = sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (rc != SQLITE_OK) {
        return sqliteError(db_, rc, "resetting", fileOf(db_), excerpt(sqlite3_sql(stmt_)));
    }
    return Result<void>::success();
}

Result<void> SqliteStatement::run()
{
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool row, step());
        if (!row) {
            return Result<void>::success();
        }
    }
}

std::int64_t SqliteStatement::columnInt(int column) const
{
    // Columns count from 0, unlike parameters, and need a step() that answered true. SQLite
    // converts other types, and NULL reads as 0.
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::columnDouble(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

SqliteStatement& SqliteStatement::bindBlob(int index, std::span<const std::uint8_t> value)
{
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        if (!bindFailure_) {
            bindFailure_ =
                sqliteError(nullptr, SQLITE_TOOBIG, "binding a parameter of", fileOf(db_), excerpt(sqlite3_sql(stmt_)));
        }
        return *this;
    }
    // An empty span may have no data; SQLite takes a null pointer as NULL, so give it a zero-length blob.
    const int rc =
        value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                      : sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    noteBindFailure(rc);
    return *this;
}

std::vector<std::uint8_t> SqliteStatement::columnBlob(int column) const
{
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return data && n > 0 ? std::vector<std::uint8_t>(data, data + n) : std::vector<std::uint8_t>();
}

std::string SqliteStatement::columnText(int column) const
{
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // Asked after the text: reading may convert the value, and the length must be that of the
    // converted form. An integer 42 gives "42" and 2.
    int n = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool SqliteStatement::columnIsNull(int column) const
{
    // Ask this before reading the column as another type, because SQLite leaves the type undefined
    // after a conversion.
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<double> SqliteStatement::columnOptionalDouble(int column) const
{
    if (columnIsNull(column)) {
        return std::nullopt;
    }
    return columnDouble(column);
}

Result<SqliteTransaction> SqliteTransaction::begin(SqliteDatabase& db, Kind kind)
{
    // Kept prepared: a read transaction starts on every fetch that finds the store moved on.
    VISTELLO_ASSIGN_OR_RETURN(auto start, db.cached(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
    // SQLite refuses a BEGIN inside an open transaction. The object returned below points at `db`
    // itself, which must neither move nor die before it.
    VISTELLO_TRY(start->run());
    return SqliteTransaction(db);
}

SqliteTransaction::~SqliteTransaction()
{
    if (!done_) {
        // A failure here means there is nothing left to undo (an error already ended the transaction).
        (void)db_->exec("ROLLBACK");
    }
}

Result<void> SqliteTransaction::commit()
{
    VISTELLO_ASSIGN_OR_RETURN(auto end, db_->cached("COMMIT"));
    VISTELLO_TRY(end->run());
    // Set only once COMMIT has succeeded; after a failed one, such as busy, the destructor still
    // rolls back.
    done_ = true;
    return Result<void>::success();
}
