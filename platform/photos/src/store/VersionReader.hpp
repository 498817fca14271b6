#pragma once

#include "Foundation/Mutex.hpp"
#include "Foundation/Result.hpp"
#include "Sqlite.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A connection that reads one version of the store. Its read transaction is opened by begin() (the version
// is the one the first read sees) and held until the reader goes, so that what is read later, on any
// thread, still shows that version although other commits followed: a version's lists and objects are read
// when first looked at, not when fetched. One read at a time; a reader goes with the last snapshot of its
// version, and its connection back to the pool it came from.
//
// While a reader holds an old version, the store's log cannot be checkpointed past it; a host that
// processes changes moves to each new version and lets the old ones go with their fetch results.
class VersionReader {
public:
    // Connections for readers: opened on need, as the library's store may be opened, and a few kept idle.
    class Pool {
    public:
        using Opener = std::function<vistello::Result<SqliteDatabase>()>;
        // `explain`: a failure as the library's caller should hear it (a damaged store with the way out).
        using Explainer = std::function<vistello::Error(vistello::Error)>;
        Pool(Opener open, Explainer explain) : open_(std::move(open)), explain_(std::move(explain)) {}
        vistello::Result<std::unique_ptr<SqliteDatabase>> take();
        void give(std::unique_ptr<SqliteDatabase> connection);
        vistello::Error explained(vistello::Error error) const
        {
            return explain_ ? explain_(std::move(error)) : std::move(error);
        }

    private:
        static constexpr std::size_t kIdle = 2;
        Opener open_;
        Explainer explain_;
        vistello::Guarded<std::vector<std::unique_ptr<SqliteDatabase>>> idle_;
    };

    // Begins a read on a connection of `pool`.
    static vistello::Result<std::shared_ptr<VersionReader>> begin(const std::shared_ptr<Pool>& pool);
    // A reader over a connection the caller keeps open, in a read it began itself (tests, tools): ends nothing.
    static std::shared_ptr<VersionReader> borrowing(SqliteDatabase& db);
    ~VersionReader();
    VersionReader(const VersionReader&) = delete;
    VersionReader& operator=(const VersionReader&) = delete;

    // Runs `read` with the connection, one caller at a time.
    // A failure of a read, as the library's caller should hear it.
    vistello::Error explained(vistello::Error error) const;

    template <class Read> auto read(Read&& read) VISTELLO_EXCLUDES(mutex_)
    {
        vistello::MutexLock lock(mutex_);
        return std::forward<Read>(read)(*db_);
    }

private:
    VersionReader() = default;

    vistello::Mutex mutex_;
    std::unique_ptr<SqliteDatabase> owned_;
    SqliteDatabase* db_ = nullptr;
    std::weak_ptr<Pool> pool_;
};
