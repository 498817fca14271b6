/*
 * Checks that a library snapshot brought forward from an older one through the store's change log
 * equals a snapshot read whole from SQLite at the same version. A writer library commits batches
 * of edits to a scratch store, while a separate database connection reads the generation, the log
 * and the rows. `expectSameAsFullRead` is the shared judge: it compares assets, collection lists
 * and loaded member lists by record, and checks that loaded parts stay loaded. The snapshot, the
 * generation and the log must come from one read transaction, which has to end before the next one
 * on that connection begins. One routine chains forty derivations under random edits; another test
 * compares album lists read in a walk with lists read singly.
 */
#include "LibrarySnapshot.hpp"
#include "PhotoTestSupport.hpp"
#include "RandomEdits.hpp"
#include "Sqlite.hpp"
#include "TestSeed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>

namespace {

PHFetchQuery allAssets()
{
    PHFetchQuery q;
    q.kind = PHFetchQuery::Kind::allAssets;
    return q;
}

// The same query serves both to ask `needsMembers` whether a list is loaded and to fetch that list
// with `assets`.
PHFetchQuery membersOf(const std::string& identifier)
{
    PHFetchQuery q;
    q.kind = PHFetchQuery::Kind::assetsInCollection;
    q.collectionIdentifier = identifier;
    return q;
}

// Without `byTitle` the sort keys stay empty, so the collections' default order is compared as
// well as the sorted one.
PHFetchQuery collections(PHAssetCollectionType type, bool byTitle)
{
    PHFetchQuery q;
    q.kind = PHFetchQuery::Kind::collections;
    q.collectionType = type;
    if (byTitle) {
        q.sortKeys = {{"localizedTitle", true}};
    }
    return q;
}

// Copies the records out so that comparisons go by value: two snapshots hold separate objects, and
// comparing the pointers would fail even for equal content.
template <class List> auto recordsOf(const List& list)
{
    std::vector<typename List::value_type::element_type::Record> out;
    for (const auto& o : list) {
        out.push_back(o->record());
    }
    return out;
}

// The first column of each row, in the order the statement gives. Only a non-empty `parameter` is
// bound, so a statement with a placeholder needs one.
std::vector<std::string> column(SqliteDatabase& db, const std::string& sql, const std::string& parameter = {})
{
    auto st = valueOf(db.prepare(sql));
    if (!parameter.empty()) {
        st.bind(1, parameter);
    }
    std::vector<std::string> out;
    while (valueOf(st.step())) {
        out.push_back(st.columnText(0));
    }
    return out;
}

// The store's current version number. Call it in the same read transaction as the load, log read
// or derivation that uses it; otherwise a commit in between could pair the number with other rows.
std::uint64_t generation(SqliteDatabase& db)
{
    auto st = valueOf(db.prepare("SELECT value FROM meta WHERE key = 'generation'"));
    valueOf(st.step());
    return static_cast<std::uint64_t>(st.columnInt(0));
}

// `derived` must hold what a whole read of the store at its version holds; every album loaded in
// `earlier` must be loaded in it.
void expectSameAsFullRead(SqliteDatabase& db, const LibrarySnapshot& derived, const LibrarySnapshot& earlier)
{
    // The reference takes the token and version of `derived`, so the caller must still hold the
    // read transaction in which `derived` was made.
    auto full = valueOf(LibrarySnapshot::load(db, derived.token(), derived.version(), nullptr));
    EXPECT_EQ(derived.assetsLoaded(), earlier.assetsLoaded()) << "assets loaded earlier stay loaded, and only they";
    if (derived.assetsLoaded()) {
        EXPECT_EQ(recordsOf(*derived.assets(allAssets())), recordsOf(*full->assets(allAssets()))) << "all assets";
    }
    for (auto type : {PHAssetCollectionType::smartAlbum, PHAssetCollectionType::album}) {
        for (bool byTitle : {false, true}) {
            auto mine = derived.collections(collections(type, byTitle));
            // Compares order as well as content. The assertion leaves this helper on a mismatch,
            // since walking the members of differing lists would only add noise.
            ASSERT_EQ(recordsOf(*mine), recordsOf(*full->collections(collections(type, byTitle))))
                << "collections of type " << static_cast<int>(type) << (byTitle ? " by title" : "");
            for (const auto& c : *mine) {
                const auto q = membersOf(c->localIdentifier());
                SCOPED_TRACE(c->localizedTitle().value_or("?"));
                // An album created since `earlier` has no list to keep, so the demand covers only
                // albums that `earlier` knows and whose members it had loaded.
                if (earlier.collections(collections(type, false))->end() !=
                        std::find_if(earlier.collections(collections(type, false))->begin(),
                                     earlier.collections(collections(type, false))->end(),
                                     [&](const auto& e) { return e->localIdentifier() == c->localIdentifier(); }) &&
                    !earlier.needsMembers(q)) {
                    EXPECT_FALSE(derived.needsMembers(q)) << "a list loaded earlier was dropped";
                }
                // A list that was never loaded has nothing to compare; loading it here would hide
                // whether the derivation kept it.
                if (derived.needsMembers(q)) {
                    continue;
                }
                // The whole read does not bring this list along, so it is read from the store
                // before the two are compared.
                valueOf(full->loadMembers(db, c->localIdentifier()));
                EXPECT_EQ(recordsOf(*derived.assets(q)), recordsOf(*full->assets(q)));
            }
        }
    }
}

// Random batches (several between two reads, from another library object, with moves inside albums);
// each time, the version derived from the change log equals a whole read of the store, and an album
// whose list was loaded stays loaded. With `reading` collectionsFirst the chain starts without the assets,
// which are loaded part-way, as a first fetch of assets does. When the log no longer reaches back, there
// is nothing to derive from.
void deriveRandomVersions(LibrarySnapshot::Reading reading)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937 random(seed);
    // A uniform draw from 0 to n - 1. `n` must be at least 1, because 0 - 1 wraps to the largest
    // `size_t`; callers test for empty lists first.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    ScratchFolder folder;
    auto writer = openScratchLibrary(folder);
    ASSERT_TRUE(writer);
    std::vector<std::string> pool;
    for (int i = 0; i < 12; ++i) {
        const char* names[] = {"p", "screenshot", "selfie"};
        // Distinct seeds give twelve different pictures. Pictures 0, 4 and 8 are 30 by 4 pixels
        // and the rest 6 by 4. With so few files, later adds often meet a picture the library
        // already has.
        pool.push_back(writePicture(folder.path() / (std::string(names[i % 3]) + std::to_string(i) + ".ppm"),
                                    i % 4 == 0 ? 30 : 6, 4, static_cast<std::uint32_t>(i + 100)));
    }
    auto db = valueOf(SqliteDatabase::open((folder.path() / "lib" / "library.sqlite").string(), false));
    std::shared_ptr<const LibrarySnapshot> snapshot;
    {
        // The braces end this read before the writer starts committing batches.
        auto read = valueOf(SqliteTransaction::begin(db));
        snapshot = valueOf(LibrarySnapshot::load(db, 1, generation(db), nullptr, reading));
    }
    // Reading everything allows list loads from round 0. Otherwise the first load comes in round 5
    // to 24 of 40, so versions are derived both before and after the assets arrive.
    const int loadAssetsAt = reading == LibrarySnapshot::Reading::everything ? 0 : 5 + static_cast<int>(pick(20));
    // Two titles differ only in case and albums may share a title, which puts near and exact ties
    // into the sort by title.
    const char* titles[] = {"alpha", "Beta", "gamma", "", "beta"};
    for (int round = 0; round < 40; ++round) {
        std::ostringstream log;
        const std::size_t batches = 1 + pick(4);
        for (std::size_t b = 0; b < batches; ++b) {
            // The identifiers are read afresh for each batch; within a batch `makeOne` keeps the
            // lists current, so a deleted asset or album is not picked again.
            RandomEdits edits{pick,
                              pool,
                              {std::begin(titles), std::end(titles)},
                              column(db, "SELECT identifier FROM assets ORDER BY id"),
                              column(db, "SELECT identifier FROM albums ORDER BY id")};
            auto error = writer->performChangesAndWait([&](PHChangeRequest& r) {
                for (std::size_t e = 1 + pick(3); e > 0; --e) {
                    edits.makeOne(r, log);
                }
            });
            // Success is a null error. The streamed message is evaluated only when the assertion
            // fails, so the null pointer is not followed.
            ASSERT_EQ(error, nullptr) << error->localizedDescription();
            // Moves inside an album, as a batch of their own (members read before it).
            if (pick(2) == 0) {
                auto albumsNow = column(db, "SELECT identifier FROM albums ORDER BY id");
                if (!albumsNow.empty()) {
                    auto album = albumsNow[pick(albumsNow.size())];
                    auto members = column(db,
                                          "SELECT a.identifier FROM album_members m JOIN assets a ON a.id = "
                                          "m.asset_id JOIN albums l ON l.id = m.album_id WHERE l.identifier = ? "
                                          "ORDER BY m.position",
                                          album);
                    // A move needs two members to change anything. The target is drawn from 0 to
                    // size - 1 and may be the place the asset already has.
                    if (members.size() > 1) {
                        error = writer->performChangesAndWait([&](PHChangeRequest& r) {
                            r.moveAssetInAlbum(album, members[pick(members.size())],
                                               static_cast<std::int64_t>(pick(members.size())));
                        });
                        ASSERT_EQ(error, nullptr) << error->localizedDescription();
                        log << "move ";
                    }
                }
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + log.str());
        auto read = valueOf(SqliteTransaction::begin(db));
        const auto now = generation(db);
        // Two layers of result: `valueOf` throws on a failed read, while an empty value means the
        // log does not cover the generations after the snapshot's version up to `now`.
        auto touched = valueOf(LibrarySnapshot::readLog(db, snapshot->version(), now));
        ASSERT_TRUE(touched) << "the log reaches back " << now - snapshot->version() << " generations";
        auto derived = valueOf(LibrarySnapshot::derive(db, now, *snapshot, *touched));
        expectSameAsFullRead(db, *derived, *snapshot);
        // A failed assertion inside the helper returns only from the helper, so the loop has to
        // stop itself before building on a wrong version.
        if (::testing::Test::HasFailure()) {
            return;
        }
        // Load a few more albums' lists, as first fetches do, while the store shows this version.
        if (round >= loadAssetsAt) {
            for (const auto& c : *derived->collections(collections(PHAssetCollectionType::album, false))) {
                if (pick(3) == 0) {
                    valueOf(derived->loadMembers(db, c->localIdentifier()));
                }
            }
            valueOf(derived->loadMembers(db, "")); // the assets alone, when no album was picked
        }
        // The next round derives from this derived version and not from a fresh read, so a mistake
        // carried along the chain can surface in later rounds.
        snapshot = derived;
    }
    // A log that no longer reaches back is refused, so the caller reads the whole store.
    auto read = valueOf(SqliteTransaction::begin(db));
    const auto now = generation(db);
    // With the log starting at `now`, deriving from `now` - 1 needs only generation `now` and
    // works; from `now` - 2 it also needs `now` - 1, which lies before the start.
    valueOf(db.exec("UPDATE meta SET value = " + std::to_string(now) + " WHERE key = 'log_start'"));
    EXPECT_TRUE(valueOf(LibrarySnapshot::readLog(db, now - 1, now))) << "the log holds generation " << now;
    EXPECT_FALSE(valueOf(LibrarySnapshot::readLog(db, now - 2, now))) << "generation " << now - 1 << " was pruned";
}

} // namespace

TEST(SnapshotDerivation, DerivedVersionsEqualAWholeRead)
{
    deriveRandomVersions(LibrarySnapshot::Reading::everything);
}

// Until the loading round, the assets must stay unloaded through each derivation; after it, they
// must stay loaded.
TEST(SnapshotDerivation, VersionsDerivedBeforeTheAssetsWereLoadedEqualAWholeReadOnceLoaded)
{
    deriveRandomVersions(LibrarySnapshot::Reading::collectionsFirst);
}

// A process that walks the albums reads the lists after the first few in one pass; each list, and the
// order later edits are placed by, is what reading that album alone gives (empty albums and albums
// whose members were reordered included).
TEST(SnapshotDerivation, AlbumsReadTogetherHoldWhatEachReadAloneHolds)
{
    ScratchFolder folder;
    auto writer = openScratchLibrary(folder);
    ASSERT_TRUE(writer);
    std::vector<std::string> assets;
    for (int i = 0; i < 6; ++i) {
        auto file =
            writePicture(folder.path() / ("p" + std::to_string(i) + ".ppm"), 6, 4, static_cast<std::uint32_t>(i + 200));
        ASSERT_EQ(writer->performChangesAndWait([&](PHChangeRequest& r) {
            if (auto added = r.addAsset(file)) {
                assets.push_back(added->localIdentifier);
            }
        }),
                  nullptr);
    }
    // Later steps index up to `assets[5]`, so a failed add has to end the test here.
    ASSERT_EQ(assets.size(), 6u);
    std::vector<std::string> albums;
    ASSERT_EQ(writer->performChangesAndWait([&](PHChangeRequest& r) {
        for (int a = 0; a < 9; ++a) {
            albums.push_back(*r.createAlbum("album " + std::to_string(a)));
            std::vector<std::string> members;
            for (std::size_t k = 0; k < assets.size(); ++k) {
                // Albums 0, 4 and 8 stay empty. The others get assets 1, 2, 4 and 5 in a rotated
                // order: for album 1, k = 0, 1, 3, 4 pass and give 1, 2, 4, 5; album 2 gets 2, 4,
                // 5, 1.
                if ((k * 7 + static_cast<std::size_t>(a)) % 3 != 0 && a % 4 != 0) {
                    members.push_back(assets[(k + static_cast<std::size_t>(a)) % assets.size()]);
                }
            }
            r.addAssetsToAlbum(albums.back(), members);
        }
    }),
              nullptr);
    // Album 1 goes from 1, 2, 4, 5 to 2, 1, 4, 5, so its order no longer follows the order of
    // adding.
    ASSERT_EQ(writer->performChangesAndWait([&](PHChangeRequest& r) { r.moveAssetInAlbum(albums[1], assets[2], 0); }),
              nullptr);
    auto db = valueOf(SqliteDatabase::open((folder.path() / "lib" / "library.sqlite").string(), false));
    // Held in an optional so that it can be ended by hand before the writer's next batch; until
    // then all the loads below see one state of the store.
    std::optional<SqliteTransaction> read(valueOf(SqliteTransaction::begin(db)));
    auto walked = valueOf(LibrarySnapshot::load(db, 1, generation(db), nullptr));
    for (const auto& album : albums) {
        valueOf(walked->loadMembers(db, album));
    }
    for (const auto& album : albums) {
        SCOPED_TRACE(album);
        // A new snapshot for each album makes this its first and only list load, apart from the
        // state the walk has built up.
        auto alone = valueOf(LibrarySnapshot::load(db, 1, generation(db), nullptr));
        valueOf(alone->loadMembers(db, album));
        ASSERT_FALSE(walked->needsMembers(membersOf(album)));
        EXPECT_EQ(recordsOf(*walked->assets(membersOf(album))), recordsOf(*alone->assets(membersOf(album))));
    }
    // Edits placed by the order read in one pass land where the store puts them.
    read.reset();
    // In the filled albums asset 5 is already a member and asset 0 is new; in the empty ones both
    // are new. The log then has to yield the right places for both cases.
    ASSERT_EQ(writer->performChangesAndWait([&](PHChangeRequest& r) {
        for (const auto& album : albums) {
            r.removeAssetsFromAlbum(album, {assets[0]});
            r.addAssetsToAlbum(album, {assets[5], assets[0]});
        }
    }),
              nullptr);
    auto again = valueOf(SqliteTransaction::begin(db));
    const auto now = generation(db);
    auto touched = valueOf(LibrarySnapshot::readLog(db, walked->version(), now));
    ASSERT_TRUE(touched);
    auto derived = valueOf(LibrarySnapshot::derive(db, now, *walked, *touched));
    // `walked` has all nine lists loaded, so each must still be loaded in `derived` and match the
    // store.
    expectSameAsFullRead(db, *derived, *walked);
}
