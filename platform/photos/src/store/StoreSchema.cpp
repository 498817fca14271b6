#include "StoreSchema.hpp"

#include "LibrarySnapshot.hpp"
#include "LocalIdentifier.hpp"
#include "OriginalsStore.hpp"
#include "Sqlite.hpp"
#include "StoreStatements.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <vector>

using vistello::Error;
using vistello::Result;

namespace {

// Originals stored relative to the library folder (so the folder can be moved) and the name the file had
// when it was added (unknown for older rows). Old absolute paths are cut down to "originals/XX/<file>",
// found by the asset's UUID, whatever folder they were written in. Independent of the other steps, so it
// may sit at any position in the list.
constexpr const char* kOriginalsMigration = R"(
    ALTER TABLE assets ADD COLUMN original_name TEXT;
    UPDATE assets
       SET original = 'originals/' || substr(identifier, 1, 2) || '/' ||
                      substr(original, instr(original, '/originals/' || substr(identifier, 1, 2) || '/' ||
                                                       substr(identifier, 1, 36)) + 14)
     WHERE substr(original, 1, 1) = '/'
       AND instr(original, '/originals/' || substr(identifier, 1, 2) || '/' || substr(identifier, 1, 36)) > 0;)";

// The counts of every list, by media type, as the rows give them: what the stored counts must be.
std::string actualCounts(bool albums)
{
    if (albums) {
        return "SELECT m.album_id, a.media_type, count(*) FROM album_members m JOIN assets a ON a.id = m.asset_id "
               "GROUP BY m.album_id, a.media_type";
    }
    std::string sql = "SELECT 0, media_type, count(*) FROM assets GROUP BY media_type";
    for (const auto subtype : LibrarySnapshot::smartSubtypes()) {
        sql += " UNION ALL SELECT " + std::to_string(static_cast<std::int64_t>(subtype)) +
               ", a.media_type, count(*) FROM assets a WHERE " + StoreSql::smartAlbumCondition(subtype) +
               " GROUP BY a.media_type";
    }
    return sql;
}

std::string countsFromRows()
{
    return "DELETE FROM album_counts; DELETE FROM library_counts; INSERT INTO album_counts " + actualCounts(true) +
           "; INSERT INTO library_counts " + actualCounts(false) + ";\n";
}

// The assets of every library list by day, as the rows give them: what library_day_counts must hold.
std::string actualDayCounts()
{
    std::string sql = "SELECT 0, " + orderDayOf("creation_date") + " AS day, count(*) FROM assets GROUP BY day";
    for (const auto subtype : LibrarySnapshot::smartSubtypes()) {
        sql += " UNION ALL SELECT " + std::to_string(static_cast<std::int64_t>(subtype)) + ", " +
               orderDayOf("a.creation_date") + " AS day, count(*) FROM assets a WHERE " +
               StoreSql::smartAlbumCondition(subtype) + " GROUP BY day";
    }
    return sql;
}

std::string dayCountsFromRows()
{
    return "DELETE FROM library_day_counts; INSERT INTO library_day_counts " + actualDayCounts() + ";\n";
}

// The lists the row `row` ("NEW." or "OLD.") is in: 0, then the smart albums whose condition it meets.
std::string listsOf(const std::string& row)
{
    std::string lists = "SELECT 0 AS list";
    for (const auto subtype : LibrarySnapshot::smartSubtypes()) {
        lists += " UNION ALL SELECT " + std::to_string(static_cast<std::int64_t>(subtype)) + " WHERE " +
                 StoreSql::smartAlbumCondition(subtype, row);
    }
    return lists;
}

// Whether the library list in the column `list` holds the row `row`.
std::string inLists(const std::string& row)
{
    std::string condition = "(list = 0";
    for (const auto subtype : LibrarySnapshot::smartSubtypes()) {
        condition += " OR (list = " + std::to_string(static_cast<std::int64_t>(subtype)) + " AND " +
                     StoreSql::smartAlbumCondition(subtype, row) + ")";
    }
    return condition + ")";
}

// 10: how many assets each list holds, by media type, kept by triggers as rows change: a fetch knows its
// count, and a host its albums' sizes, without reading the lists. And the library's order with the columns
// smart albums follow, so where an asset stands in a smart album is counted from that index alone. Albums count their
// members while the asset is there (an asset's delete counts its memberships out before they cascade away); the
// library's lists are all assets (0) and the smart albums (their subtype codes), by the same conditions as their
// fetches. Built from the rows when the step runs, so a store written without the triggers is right too.
const char* countsMigration()
{
    static const std::string sql = [] {
        const std::string countIn =
            "INSERT INTO library_counts (list, media_type, assets) SELECT list, NEW.media_type, "
            "1 FROM (" +
            listsOf("NEW.") + ") WHERE 1 ON CONFLICT (list, media_type) DO UPDATE SET assets = assets + 1;";
        const std::string countOut = "UPDATE library_counts SET assets = assets - 1 WHERE media_type = OLD.media_type "
                                     "AND " +
                                     inLists("OLD.") + ";";
        const std::string memberIn =
            "INSERT INTO album_counts (album, media_type, members) SELECT NEW.album_id, media_type, 1 FROM assets "
            "WHERE id = NEW.asset_id ON CONFLICT (album, media_type) DO UPDATE SET members = members + 1;";
        const std::string memberOut = "UPDATE album_counts SET members = members - 1 WHERE album = OLD.album_id AND "
                                      "media_type = (SELECT media_type FROM assets WHERE id = OLD.asset_id);";
        // Idempotent, as the other steps: a store whose version mark was set back runs it again.
        std::string out;
        for (const char* trigger :
             {"count_member_insert", "count_member_delete", "count_member_move", "count_album_delete",
              "count_asset_insert", "count_asset_delete", "count_asset_update"}) {
            out += std::string("DROP TRIGGER IF EXISTS ") + trigger + ";\n";
        }
        out += R"(
           CREATE TABLE IF NOT EXISTS album_counts (album INTEGER NOT NULL, media_type INTEGER NOT NULL,
             members INTEGER NOT NULL, PRIMARY KEY (album, media_type)) WITHOUT ROWID;
           CREATE TABLE IF NOT EXISTS library_counts (list INTEGER NOT NULL, media_type INTEGER NOT NULL,
             assets INTEGER NOT NULL, PRIMARY KEY (list, media_type)) WITHOUT ROWID;
           CREATE INDEX IF NOT EXISTS assets_order_kind ON assets (creation_date, media_type, subtypes, favorite);
)";
        out += countsFromRows();
        out += "CREATE TRIGGER count_member_insert AFTER INSERT ON album_members BEGIN " + memberIn + " END;\n";
        out += "CREATE TRIGGER count_member_delete AFTER DELETE ON album_members BEGIN " + memberOut + " END;\n";
        out += "CREATE TRIGGER count_member_move AFTER UPDATE OF album_id, asset_id ON album_members BEGIN " +
               memberOut + " " + memberIn + " END;\n";
        out += "CREATE TRIGGER count_album_delete AFTER DELETE ON albums BEGIN DELETE FROM album_counts WHERE album = "
               "OLD.id; END;\n";
        out += "CREATE TRIGGER count_asset_insert AFTER INSERT ON assets BEGIN " + countIn + " END;\n";
        out += "CREATE TRIGGER count_asset_delete BEFORE DELETE ON assets BEGIN " + countOut +
               " UPDATE album_counts SET members = members - 1 WHERE media_type = OLD.media_type AND album IN "
               "(SELECT album_id FROM album_members WHERE asset_id = OLD.id); END;\n";
        out += "CREATE TRIGGER count_asset_update AFTER UPDATE OF media_type, subtypes, favorite ON assets BEGIN " +
               countOut + " " + countIn +
               " UPDATE album_counts SET members = members - 1 WHERE OLD.media_type IS NOT NEW.media_type AND "
               "media_type = OLD.media_type AND album IN (SELECT album_id FROM album_members WHERE asset_id = "
               "NEW.id); INSERT INTO album_counts (album, media_type, members) SELECT album_id, NEW.media_type, 1 "
               "FROM album_members WHERE asset_id = NEW.id AND OLD.media_type IS NOT NEW.media_type ON CONFLICT "
               "(album, media_type) DO UPDATE SET members = members + 1; END;\n";
        return out;
    }();
    return sql.c_str();
}

// 11: where an asset stands in a library list, without counting every asset before it: each list's assets by
// day of the order, kept by triggers as the counts are, so a position is the sum of the days before and a count
// within its own day. And the index a smart album is read from in order also holds the row, so that reading from
// any position (or after any member) walks the index alone, in order, without sorting.
const char* orderMigration()
{
    static const std::string sql = [] {
        const std::string in = "INSERT INTO library_day_counts (list, day, assets) SELECT list, " +
                               orderDayOf("NEW.creation_date") + ", 1 FROM (" + listsOf("NEW.") +
                               ") WHERE 1 ON CONFLICT (list, day) DO UPDATE SET assets = assets + 1;";
        const std::string out =
            "UPDATE library_day_counts SET assets = assets - 1 WHERE day = " + orderDayOf("OLD.creation_date") +
            " AND " + inLists("OLD.") + ";";
        std::string steps = R"(DROP INDEX IF EXISTS assets_order_kind;
           CREATE INDEX assets_order_kind ON assets (creation_date, id, media_type, subtypes, favorite);
           CREATE TABLE IF NOT EXISTS library_day_counts (list INTEGER NOT NULL, day INTEGER NOT NULL,
             assets INTEGER NOT NULL, PRIMARY KEY (list, day)) WITHOUT ROWID;
           DROP TRIGGER IF EXISTS day_count_insert;
           DROP TRIGGER IF EXISTS day_count_delete;
           DROP TRIGGER IF EXISTS day_count_update;
)";
        steps += dayCountsFromRows();
        steps += "CREATE TRIGGER day_count_insert AFTER INSERT ON assets BEGIN " + in + " END;\n";
        steps += "CREATE TRIGGER day_count_delete BEFORE DELETE ON assets BEGIN " + out + " END;\n";
        steps += "CREATE TRIGGER day_count_update AFTER UPDATE OF creation_date, media_type, subtypes, favorite ON "
                 "assets BEGIN " +
                 out + " " + in + " END;\n";
        return steps;
    }();
    return sql.c_str();
}

// Schema migrations; entry i brings a store from version i to i + 1 (PRAGMA user_version).
const std::vector<const char*>& migrations()
{
    static const std::vector<const char*> steps = {
        R"(CREATE TABLE meta (key TEXT PRIMARY KEY, value);
           CREATE TABLE assets (
             id INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE, media_type INTEGER NOT NULL,
             subtypes INTEGER NOT NULL DEFAULT 0, width INTEGER NOT NULL, height INTEGER NOT NULL,
             duration REAL NOT NULL DEFAULT 0, creation_date REAL, modification_date REAL,
             favorite INTEGER NOT NULL DEFAULT 0, original TEXT NOT NULL, content_size INTEGER NOT NULL,
             content_hash INTEGER NOT NULL, added REAL NOT NULL);
           CREATE INDEX assets_content ON assets (content_size, content_hash);
           CREATE INDEX assets_order ON assets (creation_date, id);
           CREATE TABLE albums (id INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
                                created REAL NOT NULL);
           CREATE TABLE album_members (
             album_id INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
             asset_id INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,
             position INTEGER NOT NULL, PRIMARY KEY (album_id, asset_id));
           CREATE INDEX album_members_order ON album_members (album_id, position);
           CREATE INDEX album_members_asset ON album_members (asset_id);
           CREATE TABLE authorizations (app_id TEXT PRIMARY KEY, status INTEGER NOT NULL);
           INSERT INTO meta (key, value) VALUES ('generation', 0);)",
        // 2: the change log. Triggers record every touched row under the generation being committed
        // (writers bump the generation last), so other processes derive the next version from the rows
        // that changed instead of reading the whole library; log_start is the first generation the log
        // describes completely. The member order index also carries the asset, so an album's list is
        // read from the index alone.
        R"(CREATE TABLE change_log (generation INTEGER NOT NULL, kind INTEGER NOT NULL, row INTEGER NOT NULL,
                                   PRIMARY KEY (generation, kind, row)) WITHOUT ROWID;
           INSERT INTO meta (key, value) SELECT 'log_start', value + 1 FROM meta WHERE key = 'generation';
           CREATE TRIGGER log_asset_insert AFTER INSERT ON assets BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 1, NEW.id); END;
           CREATE TRIGGER log_asset_update AFTER UPDATE ON assets BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 1, OLD.id),
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 1, NEW.id); END;
           CREATE TRIGGER log_asset_delete AFTER DELETE ON assets BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 1, OLD.id); END;
           CREATE TRIGGER log_album_insert AFTER INSERT ON albums BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 2, NEW.id); END;
           CREATE TRIGGER log_album_update AFTER UPDATE ON albums BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 2, OLD.id),
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 2, NEW.id); END;
           CREATE TRIGGER log_album_delete AFTER DELETE ON albums BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 2, OLD.id); END;
           CREATE TRIGGER log_member_insert AFTER INSERT ON album_members BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, NEW.album_id); END;
           CREATE TRIGGER log_member_update AFTER UPDATE ON album_members BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, OLD.album_id),
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, NEW.album_id); END;
           CREATE TRIGGER log_member_delete AFTER DELETE ON album_members BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, OLD.album_id); END;
           DROP INDEX album_members_order;
           CREATE INDEX album_members_order ON album_members (album_id, position, asset_id);)",
        kOriginalsMigration,
        // 4: album members' insertions and removals with their positions, in the order they were made, so
        // a process that holds an album's list edits it instead of reading the album again. An update of a
        // member is logged as its removal and its insertion. The log describes completely only the
        // generations committed from now on.
        R"(CREATE TABLE IF NOT EXISTS member_log (generation INTEGER NOT NULL, album INTEGER NOT NULL, asset INTEGER NOT NULL,
                                   position INTEGER NOT NULL, added INTEGER NOT NULL);
           CREATE INDEX IF NOT EXISTS member_log_generation ON member_log (generation);
           DROP TRIGGER IF EXISTS log_member_insert;
           DROP TRIGGER IF EXISTS log_member_update;
           DROP TRIGGER IF EXISTS log_member_delete;
           CREATE TRIGGER log_member_insert AFTER INSERT ON album_members BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, NEW.album_id);
             INSERT INTO member_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, NEW.album_id, NEW.asset_id, NEW.position, 1);
           END;
           CREATE TRIGGER log_member_update AFTER UPDATE ON album_members BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, OLD.album_id),
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, NEW.album_id);
             INSERT INTO member_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, OLD.album_id, OLD.asset_id, OLD.position, 0),
               ((SELECT value FROM meta WHERE key = 'generation') + 1, NEW.album_id, NEW.asset_id, NEW.position, 1);
           END;
           CREATE TRIGGER log_member_delete AFTER DELETE ON album_members BEGIN
             INSERT OR IGNORE INTO change_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, 3, OLD.album_id);
             INSERT INTO member_log VALUES
               ((SELECT value FROM meta WHERE key = 'generation') + 1, OLD.album_id, OLD.asset_id, OLD.position, 0);
           END;
           UPDATE meta SET value = max(value, (SELECT value FROM meta WHERE key = 'generation') + 1)
            WHERE key = 'log_start';)",
        // 5: rows added from now on carry an XXH3 content hash (kind 1); those already here keep their
        // FNV-1a value (kind 0), which an add works out for its file only when such a row has the file's size.
        R"(ALTER TABLE assets ADD COLUMN content_hash_kind INTEGER NOT NULL DEFAULT 0;
           CREATE INDEX assets_legacy_content ON assets (content_size) WHERE content_hash_kind = 0;)",
        // 6: the columns smart albums follow, so their sizes are counted from this index alone, grouped by
        // kind, in a pass over a few bytes an asset (reading the table's rows costs ten times that).
        R"(CREATE INDEX IF NOT EXISTS assets_kind ON assets (media_type, subtypes, favorite);)",
        // 7: Recently Deleted. A deleted asset leaves the assets table (so every reader of it, and the change
        // log, see it go) for this one, with the time it was deleted and the albums it was in; its original
        // stays where it is until the asset is purged, and a restore puts the row back.
        R"(CREATE TABLE IF NOT EXISTS deleted_assets (
             identifier TEXT PRIMARY KEY, media_type INTEGER NOT NULL, subtypes INTEGER NOT NULL,
             width INTEGER NOT NULL, height INTEGER NOT NULL, duration REAL NOT NULL, creation_date REAL,
             modification_date REAL, favorite INTEGER NOT NULL, original TEXT NOT NULL,
             content_size INTEGER NOT NULL, content_hash INTEGER NOT NULL, content_hash_kind INTEGER NOT NULL,
             added REAL NOT NULL, original_name TEXT, deleted REAL NOT NULL);
           CREATE INDEX IF NOT EXISTS deleted_assets_deleted ON deleted_assets (deleted);
           CREATE TABLE IF NOT EXISTS deleted_members (
             identifier TEXT NOT NULL REFERENCES deleted_assets (identifier) ON DELETE CASCADE,
             album_id INTEGER NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (identifier, album_id));)",
        // 8: the camera, lens and place a picture's metadata names, for tools to show (fetches do not read them).
        R"(ALTER TABLE assets ADD COLUMN camera_make TEXT;
           ALTER TABLE assets ADD COLUMN camera_model TEXT;
           ALTER TABLE assets ADD COLUMN lens_model TEXT;
           ALTER TABLE assets ADD COLUMN latitude REAL;
           ALTER TABLE assets ADD COLUMN longitude REAL;
           ALTER TABLE deleted_assets ADD COLUMN camera_make TEXT;
           ALTER TABLE deleted_assets ADD COLUMN camera_model TEXT;
           ALTER TABLE deleted_assets ADD COLUMN lens_model TEXT;
           ALTER TABLE deleted_assets ADD COLUMN latitude REAL;
           ALTER TABLE deleted_assets ADD COLUMN longitude REAL;)",
        // 9: the offset from UTC (seconds east) the capture time was written in, when the file wrote one, so tools
        // show the time as the camera wrote it; NULL for a time without one (taken as the importing machine's).
        R"(ALTER TABLE assets ADD COLUMN creation_offset INTEGER;
           ALTER TABLE deleted_assets ADD COLUMN creation_offset INTEGER;)",
        countsMigration(),
        orderMigration(),
    };
    return steps;
}

} // namespace

bool storeIsWritable(const LibraryFolder& library)
{
    return ::faccessat(library.descriptor(), ".", W_OK, AT_EACCESS) == 0 &&
           ::faccessat(library.descriptor(), "library.sqlite", W_OK, AT_EACCESS) == 0;
}

Result<SqliteDatabase> openStoreFile(const LibraryFolder& library, const std::string& dbPath, bool writable)
{
    if (writable) {
        return SqliteDatabase::open(dbPath, false);
    }
    struct stat log {};
    const bool immutable =
        ::lstat((dbPath + "-wal").c_str(), &log) != 0 && ::faccessat(library.descriptor(), ".", W_OK, AT_EACCESS) != 0;
    return SqliteDatabase::openReadOnly(dbPath, immutable);
}

const char* storeWayOut()
{
    return "`photolib recover` rebuilds it from the originals, `photolib recover --from-backup FILE` restores a "
           "backup";
}

Result<std::int64_t> schemaVersion(SqliteDatabase& db)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare("PRAGMA user_version"));
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
    return found ? st.columnInt(0) : 0;
}

std::int64_t newestSchema()
{
    return static_cast<std::int64_t>(migrations().size());
}

Result<void> migrateStore(SqliteDatabase& db, bool backupFirst)
{
    VISTELLO_ASSIGN_OR_RETURN(std::int64_t schema, schemaVersion(db));
    const auto target = newestSchema();
    if (schema > target) {
        return Error::fromMessage("", "made by a newer version (schema " + std::to_string(schema) + ")");
    }
    if (schema == target) {
        return Result<void>::success();
    }
    if (schema > 0 && backupFirst) {
        // A copy of the store as it was, beside it, before a migration rewrites it (once per schema version: one
        // already there is the same version's).
        const std::string backup = db.path() + ".backup-schema-" + std::to_string(schema);
        struct stat info {};
        if (::lstat(backup.c_str(), &info) != 0 && errno == ENOENT) {
            VISTELLO_TRY(writeBackup(db, backup));
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
    {
        // Read again under the write lock: another process may have migrated meanwhile.
        VISTELLO_ASSIGN_OR_RETURN(auto again, db.prepare("PRAGMA user_version"));
        VISTELLO_ASSIGN_OR_RETURN(const bool found, again.step());
        schema = found ? again.columnInt(0) : 0;
    }
    for (auto v = schema; v < target; ++v) {
        VISTELLO_TRY(db.exec(migrations()[static_cast<std::size_t>(v)]));
        if (v == 0) {
            VISTELLO_ASSIGN_OR_RETURN(const std::string libraryId, makeLocalIdentifier(""));
            VISTELLO_ASSIGN_OR_RETURN(auto id, db.prepare("INSERT INTO meta (key, value) VALUES ('library_id', ?)"));
            VISTELLO_TRY(id.bind(1, libraryId).run());
        }
    }
    VISTELLO_TRY(db.exec("PRAGMA user_version = " + std::to_string(target)));
    return tx.commit();
}

Result<void> writeBackup(SqliteDatabase& db, const std::string& file)
{
    // A whole, consistent copy in one read transaction, written to a new file: SQLite would write into an empty
    // one, through a link too, so anything already at the name is refused.
    struct stat info {};
    if (const int found = ::lstat(file.c_str(), &info) == 0 ? EEXIST : errno; found != ENOENT) {
        return Error::fromErrno(found, "lstat", file).within("backing up " + db.path() + " to " + file);
    }
    VISTELLO_ASSIGN_OR_RETURN(auto vacuum, db.prepare("VACUUM INTO ?"));
    if (auto written = vacuum.bind(1, file).run(); !written) {
        return std::move(written).error().within("backing up " + db.path() + " to " + file);
    }
    return Result<void>::success();
}

Result<void> checkStore(SqliteDatabase& db, const LibraryFolder& folder, StoreUse use)
{
    const std::string file = db.path();
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t schema, schemaVersion(db));
    const auto known = newestSchema();
    if (schema > known) {
        return Error::fromMessage("",
                                  "made by a newer version (schema " + std::to_string(schema) + ", this build knows " +
                                      std::to_string(known) + ")",
                                  file);
    }
    VISTELLO_ASSIGN_OR_RETURN(auto tables, db.prepare("SELECT count(*) FROM sqlite_master"));
    VISTELLO_ASSIGN_OR_RETURN(const bool counted, tables.step());
    if (counted && tables.columnInt(0) > 0) {
        return Result<void>::success();
    }
    // No schema at all. A new library (a file just made) is set up; one whose originals are there lost its
    // store (emptied, or replaced), and taking it for new would forget every photo in it.
    bool originals = false;
    if (auto bucketsFolder = folder.folder({"originals"})) {
        auto buckets = LibraryFolder::entries((*bucketsFolder)->descriptor(), (*bucketsFolder)->path());
        originals = !buckets || !buckets->empty();
    } else {
        originals = bucketsFolder.error().code != ENOENT;
    }
    if (use == StoreUse::check || originals) {
        return Error::fromMessage("", std::string("it was emptied or damaged; nothing was changed. ") + storeWayOut(),
                                  file)
            .within(file + " holds no library" +
                    (originals ? " but " + folder.path() + "/originals holds photos" : std::string()));
    }
    return Result<void>::success();
}

std::string utcTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "unknown-time";
    if (::gmtime_r(&now, &utc)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    }
    return stamp;
}

Result<std::vector<std::string>> miscountedLists(SqliteDatabase& db)
{
    using Counts = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>; // (list, media type) -> count
    auto read = [&](const std::string& sql) -> Result<Counts> {
        Counts counts;
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
            if (!more) {
                return counts;
            }
            if (st.columnInt(2) != 0) {
                counts[{st.columnInt(0), st.columnInt(1)}] = st.columnInt(2);
            }
        }
    };
    auto differing = [](const Counts& stored, const Counts& actual) {
        std::set<std::int64_t> lists;
        for (const auto* side : {&stored, &actual}) {
            for (const auto& [key, count] : *side) {
                const auto other = side == &stored ? actual.find(key) : stored.find(key);
                if (other == (side == &stored ? actual.end() : stored.end()) || other->second != count) {
                    lists.insert(key.first);
                }
            }
        }
        return lists;
    };
    std::vector<std::string> named;
    {
        VISTELLO_ASSIGN_OR_RETURN(const auto stored, read("SELECT list, media_type, assets FROM library_counts"));
        VISTELLO_ASSIGN_OR_RETURN(const auto actual, read(actualCounts(false)));
        VISTELLO_ASSIGN_OR_RETURN(const auto storedDays, read("SELECT list, day, assets FROM library_day_counts"));
        VISTELLO_ASSIGN_OR_RETURN(const auto actualDays, read(actualDayCounts()));
        auto lists = differing(stored, actual);
        lists.merge(differing(storedDays, actualDays));
        for (const auto list : lists) {
            const auto subtype = static_cast<PHAssetCollectionSubtype>(list);
            named.push_back(list == 0 ? std::string("all assets")
                                      : "smart album " + LibrarySnapshot::smartAlbumIdentifier(subtype));
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(const auto stored, read("SELECT album, media_type, members FROM album_counts"));
    VISTELLO_ASSIGN_OR_RETURN(const auto actual, read(actualCounts(true)));
    VISTELLO_ASSIGN_OR_RETURN(auto title, db.prepare(StoreSql::kAlbumById));
    for (const auto album : differing(stored, actual)) {
        VISTELLO_TRY(title.reset());
        title.bind(1, album);
        VISTELLO_ASSIGN_OR_RETURN(const bool found, title.step());
        if (found) {
            named.push_back("album " + title.columnText(1) + " (" + title.columnText(0) + ")");
        }
    }
    return named;
}

Result<void> rebuildCounts(SqliteDatabase& db)
{
    return db.exec(countsFromRows() + dayCountsFromRows());
}
