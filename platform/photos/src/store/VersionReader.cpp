/*
 * Lends pooled connections to readers that each hold one read transaction: begin() takes a
 * connection and starts the read, and the destructor ends it and offers the connection back.
 */
#include "VersionReader.hpp"

using vistello::Result;

Result<std::unique_ptr<SqliteDatabase>> VersionReader::Pool::take()
{
    {
        // The lock ends with this block, so a slow open below does not hold up other threads.
        auto idle = idle_.lock();
        if (!idle->empty()) {
            auto connection = std::move(idle->back());
            idle->pop_back();
            return connection;
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(auto opened, open_());
    return std::make_unique<SqliteDatabase>(std::move(opened));
}

void VersionReader::Pool::give(std::unique_ptr<SqliteDatabase> connection)
{
    auto idle = idle_.lock();
    // With two already idle, a third is not kept and goes with its pointer.
    if (idle->size() < kIdle) {
        idle->push_back(std::move(connection));
    }
}

Result<std::shared_ptr<VersionReader>> VersionReader::begin(const std::shared_ptr<Pool>& pool)
{
    VISTELLO_ASSIGN_OR_RETURN(auto connection, pool->take());
    // Runs before a reader owns the connection, so a failed BEGIN leads to no ROLLBACK and no
    // return to the pool.
    VISTELLO_TRY(connection->exec("BEGIN"));
    std::shared_ptr<VersionReader> reader(new VersionReader());
    reader->db_ = connection.get();
    reader->owned_ = std::move(connection);
    reader->pool_ = pool;
    return reader;
}

std::shared_ptr<VersionReader> VersionReader::borrowing(SqliteDatabase& db)
{
    std::shared_ptr<VersionReader> reader(new VersionReader());
    reader->db_ = &db;
    return reader;
}

VersionReader::~VersionReader()
{
    if (!owned_) {
        return;
    }
    // Ends the read; a connection whose read cannot be ended is closed rather than reused.
    if (owned_->exec("ROLLBACK").ok()) {
        // The pool may have gone first; the connection then goes with the reader.
        if (auto pool = pool_.lock()) {
            pool->give(std::move(owned_));
        }
    }
}

vistello::Error VersionReader::explained(vistello::Error error) const
{
    auto pool = pool_.lock();
    // A borrowing reader has no pool, so its errors pass unchanged.
    return pool ? pool->explained(std::move(error)) : std::move(error);
}
