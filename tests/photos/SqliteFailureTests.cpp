#include "PhotoTestSupport.hpp"
#include "Sqlite.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

using vistello::Result;

namespace {

namespace fs = std::filesystem;

// A database of one table with enough rows to span many pages.
std::string writeTable(const fs::path& file)
{
    auto db = valueOf(SqliteDatabase::open(file.string(), true));
    valueOf(db.exec("PRAGMA page_size = 4096; CREATE TABLE t (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                    "INSERT INTO t SELECT i, printf('%0200d', i) FROM n;"));
    return file.string();
}

// Overwrites everything after the first page (the header and the schema) with garbage, so the schema
// still reads but the table's pages do not.
void damageAfterFirstPage(const fs::path& file)
{
    const auto size = fs::file_size(file);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4096);
    for (auto at = std::uintmax_t{4096}; at < size; ++at) {
        out.put(static_cast<char>(at * 131 + 7));
    }
}

std::int64_t countRows(SqliteDatabase& db, const std::string& table)
{
    auto st = valueOf(db.prepare("SELECT count(*) FROM " + table));
    if (!valueOf(st.step())) {
        throw std::runtime_error("no count");
    }
    return st.columnInt(0);
}

// Each failure of the SQLite layer comes back as an Error that says which step failed, on which file,
// in SQLite's own words with its code; nothing throws.
TEST(Sqlite, FailuresComeBackWithTheStepTheFileAndSQLitesWords)
{
    ScratchFolder folder;
    const auto file = writeTable(folder.path() / "t.sqlite");
    const fs::path damaged = folder.path() / "damaged.sqlite";
    fs::copy_file(file, damaged);
    damageAfterFirstPage(damaged);
    const fs::path notDatabase = folder.path() / "text.sqlite";
    std::ofstream(notDatabase) << std::string(8192, 'x');

    struct Case {
        const char* name;
        std::function<Result<void>()> run;
        std::vector<std::string> said; // all in the description
        std::string filePath;
    };
    const auto stepAll = [](SqliteDatabase& db, const std::string& sql) -> Result<void> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
        return st.run();
    };
    const std::vector<Case> cases = {
        {"a statement with a syntax error",
         [&] {
             auto db = valueOf(SqliteDatabase::open(file, false));
             return stepAll(db, "SELEC id FROM t");
         },
         {"preparing \"SELEC id FROM t\" in ", "syntax error", "(SQLite error 1)"},
         file},
        {"a parameter out of range, answered by the step",
         [&] {
             auto db = valueOf(SqliteDatabase::open(file, false));
             auto st = valueOf(db.prepare("DELETE FROM t WHERE id = ?"));
             return st.bind(1, std::int64_t{1}).bind(2, std::int64_t{2}).run();
         },
         {"binding a parameter of \"DELETE FROM t WHERE id = ?\" in ", "out of range", "(SQLite error 25)"},
         file},
        {"a step through damaged pages",
         [&] {
             auto db = valueOf(SqliteDatabase::open(damaged.string(), false));
             return stepAll(db, "SELECT sum(length(text)) FROM t");
         },
         {"stepping \"SELECT sum(length(text)) FROM t\" in ", "malformed", "(SQLite error "},
         damaged.string()},
        {"a write on a connection opened read-only",
         [&] {
             auto db = valueOf(SqliteDatabase::open(file, false, true));
             return stepAll(db, "DELETE FROM t");
         },
         {"stepping \"DELETE FROM t\" in ", "readonly database", "(SQLite error 8)"},
         file},
        {"a file that is not a database",
         [&] {
             auto db = valueOf(SqliteDatabase::open(notDatabase.string(), false));
             return db.exec("SELECT * FROM t");
         },
         {"running \"SELECT * FROM t\" in ", "file is not a database", "(SQLite error 26)"},
         notDatabase.string()},
        {"a file in a folder that does not exist",
         [&]() -> Result<void> {
             VISTELLO_TRY(SqliteDatabase::open((folder.path() / "none" / "x.sqlite").string(), false));
             return Result<void>::success();
         },
         {"opening ", "unable to open database file", "(SQLite error 14)"},
         (folder.path() / "none" / "x.sqlite").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<void> result = Result<void>::success();
        EXPECT_NO_THROW(result = c.run());
        ASSERT_FALSE(result);
        const std::string text = result.error().describe();
        for (const auto& words : c.said) {
            EXPECT_NE(text.find(words), std::string::npos) << text << "\nlacks: " << words;
        }
        EXPECT_NE(text.find(fs::path(c.filePath).filename().string()), std::string::npos) << text;
        EXPECT_EQ(result.error().path, fs::absolute(c.filePath).string());
    }
    // The failed statements changed nothing.
    auto db = valueOf(SqliteDatabase::open(file, false, true));
    EXPECT_EQ(countRows(db, "t"), 2000);
}

// A transaction whose commit fails is rolled back when it goes out of scope: nothing of it stays, and
// the connection is free for the next one. One never committed (an early return) is rolled back too.
TEST(Sqlite, ATransactionThatFailsToCommitRollsBack)
{
    ScratchFolder folder;
    auto db = valueOf(SqliteDatabase::open((folder.path() / "fk.sqlite").string(), true));
    valueOf(db.exec("PRAGMA foreign_keys = ON; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                    "CREATE TABLE child (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
                    "INSERT INTO parent VALUES (1);"));
    {
        auto tx = valueOf(SqliteTransaction::begin(db));
        valueOf(db.exec("INSERT INTO parent VALUES (2); INSERT INTO child VALUES (5)"));
        auto committed = tx.commit();
        ASSERT_FALSE(committed) << "a child without its parent must not commit";
        EXPECT_NE(committed.error().describe().find("FOREIGN KEY constraint failed"), std::string::npos)
            << committed.error().describe();
        EXPECT_NE(committed.error().describe().find("COMMIT"), std::string::npos) << committed.error().describe();
    }
    EXPECT_EQ(countRows(db, "child"), 0);
    EXPECT_EQ(countRows(db, "parent"), 1) << "the other row of the failed transaction was rolled back too";

    {
        auto tx = valueOf(SqliteTransaction::begin(db));
        valueOf(db.exec("INSERT INTO parent VALUES (3)"));
        // Not committed: left by an early return.
    }
    EXPECT_EQ(countRows(db, "parent"), 1);

    auto tx = SqliteTransaction::begin(db);
    ASSERT_TRUE(tx) << "a transaction is still open: " << tx.error().describe();
    valueOf(db.exec("INSERT INTO parent VALUES (4); INSERT INTO child VALUES (4)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(countRows(db, "child"), 1);
}

// Through the library's own entries: the store's cause reaches the NSError a caller gets.
TEST(PhotoStoreLibrary, TheStoresCauseReachesTheError)
{
    ScratchFolder folder;
    const auto lib = folder.path() / "lib";
    {
        auto library = openScratchLibrary(folder);
        ASSERT_TRUE(library);
        ASSERT_EQ(library->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("Kept"); }), nullptr);
    }
    // A store file that is no database at all: refused, with SQLite's words and the way out.
    const auto store = lib / "library.sqlite";
    const auto kept = folder.path() / "kept.sqlite";
    fs::copy_file(store, kept);
    std::ofstream(store, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(lib.string(), true, error);
    EXPECT_FALSE(library);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3300);
    auto text = error->localizedDescription();
    EXPECT_NE(text.find("photo library " + lib.string()), std::string::npos) << text;
    EXPECT_NE(text.find(store.string() + " is damaged"), std::string::npos) << text;
    EXPECT_NE(text.find("not a database (SQLite error 26)"), std::string::npos) << text;
    EXPECT_NE(text.find("photolib recover"), std::string::npos) << text;
    EXPECT_EQ(fs::file_size(store), 8192u) << "the damaged file was left as it was";
    fs::copy_file(kept, store, fs::copy_options::overwrite_existing);

    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not hold for root";
    }
    // A library folder (and store) the user may read but not write: read without writing anything, and an
    // edit says why it cannot be made.
    fs::permissions(store, fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(lib, fs::perms::owner_read | fs::perms::owner_exec);
    library = PHPhotoLibrary::openLibraryAtPath(lib.string(), false, error);
    std::size_t albums = 0;
    std::shared_ptr<NSError> editError;
    if (library) {
        albums = static_cast<std::size_t>(
            library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                ->count());
        editError = library->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("Never"); });
    }
    const bool logMade = fs::exists(lib / "library.sqlite-wal") || fs::exists(lib / "library.sqlite-shm");
    library.reset();
    fs::permissions(lib, fs::perms::owner_all);
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(error == nullptr) << error->localizedDescription();
    EXPECT_EQ(albums, 1u);
    EXPECT_FALSE(logMade);
    ASSERT_TRUE(editError);
    EXPECT_EQ(editError->code(), 3300);
    EXPECT_EQ(editError->localizedDescription(), "read-only library " + lib.string());
}

// The caller's change block may throw: the batch is rolled back and the caller gets its message as the
// error; the library goes on working.
TEST(PhotoStoreLibrary, AChangeBlockThatThrowsFailsTheBatchWithItsMessage)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto error = library->performChangesAndWait([](PHChangeRequest& r) {
        r.createAlbum("Half");
        throw std::runtime_error("the caller gave up");
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3300);
    EXPECT_EQ(error->localizedDescription(), "the caller gave up");
    const auto titles = [&] {
        std::vector<std::string> out;
        library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
            ->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                out.push_back(c->localizedTitle().value_or("?"));
            });
        return out;
    };
    EXPECT_TRUE(titles().empty()) << "the album of the failed batch was rolled back";
    ASSERT_EQ(library->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("Next"); }), nullptr);
    EXPECT_EQ(titles(), std::vector<std::string>{"Next"});
}

} // namespace
