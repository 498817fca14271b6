/*
 * Checks that the change details a photo library hands its observers turn an old fetch result into
 * the current one exactly. Random batches are committed through one of two library objects on the
 * same folder, the observer's change is awaited, and details for held results are replayed and
 * compared with a new fetch. Tests with hand-made steps then pin down particular answers: a single
 * move, null for untouched results, results first fetched from a damaged store, and delete,
 * restore and purge. An old result has to be fetched before the commit it is compared across, and
 * the awaited change number has to keep step with the commits.
 */
#include "ChangeDiff.hpp"
#include "PhotoTestSupport.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "RandomEdits.hpp"
#include "Sqlite.hpp"
#include "SyntheticLibrary.hpp"
#include "TestSeed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <type_traits>

using vistello::IndexSet;

namespace {

// Rebuilds the new list from the old one by the details' contract.
template <class T>
std::vector<std::string> applyDetails(const std::vector<std::string>& before, const PHFetchResultChangeDetails<T>& d)
{
    // The order is part of the contract: removed positions refer to the old list, inserted
    // positions are filled in on what remains, and moves run last on a list that already has its
    // final length.
    std::vector<std::string> list = before;
    if (auto removed = d.removedIndexes()) {
        // Goes from the highest position down so that an erase does not shift positions still to
        // be removed. With a b c d and {1, 3}, d goes first and then b, leaving a c; going
        // upwards, position 3 would be out of range after the first erase.
        for (auto it = removed->rbegin(); it != removed->rend(); ++it) {
            if (*it >= list.size()) {
                ADD_FAILURE() << "removed position " << *it << " beyond " << list.size();
                return {};
            }
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
    auto after = d.fetchResultAfterChanges();
    if (auto inserted = d.insertedIndexes()) {
        // Ascending order means the items below k are already in the list when k is filled. A
        // position equal to the size is valid and appends. The identifier comes from the result
        // after the changes, since the old list cannot know it.
        for (std::size_t k : *inserted) {
            if (k > list.size()) {
                ADD_FAILURE() << "inserted position " << k << " beyond " << list.size();
                return {};
            }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(k),
                        after->objectAtIndex(static_cast<std::int64_t>(k))->localIdentifier());
        }
    }
    // Moves are sequential: both positions refer to the list as the previous move left it, and the
    // target is counted after the item has been taken out. For six items, 5->0 puts the last one
    // first and shifts the other five by one.
    d.enumerateMovesWithBlock([&](std::int64_t from, std::int64_t to) {
        if (from < 0 || to < 0 || static_cast<std::size_t>(from) >= list.size() ||
            static_cast<std::size_t>(to) >= list.size()) {
            ADD_FAILURE() << "move " << from << "->" << to << " outside " << list.size();
            // Leaves just this callback, not applyDetails. The bad move is skipped and recorded as
            // a failure, and the list is still returned for comparison.
            return;
        }
        std::string x = list[static_cast<std::size_t>(from)];
        list.erase(list.begin() + from);
        list.insert(list.begin() + to, x);
    });
    return list;
}

// Compares the details for one held result with what can be worked out independently from the old
// result and a fresh fetch. Pass readAfter as false when the details' own result should not have
// its whole list read here; then its count is compared instead of its identifiers. The ASSERT
// macros return from this function alone, so a caller has to look at the test's failure state
// itself.
template <class T>
void checkDetails(PHChange& change, const std::shared_ptr<PHFetchResult<T>>& before,
                  const std::shared_ptr<PHFetchResult<T>>& now, const std::string& what, bool readAfter = true)
{
    SCOPED_TRACE(what);
    // A fresh result's counts come from the store's counts, before any list is read: they must agree with
    // the list read after.
    const auto counted = now->count();
    std::map<PHAssetMediaType, std::int64_t> countedByType;
    // Collections have no media types, so this part is compiled for assets only. The counts are
    // taken now and compared further down, once the list has been walked.
    if constexpr (std::is_same_v<T, PHAsset>) {
        for (auto type : {PHAssetMediaType::image, PHAssetMediaType::video, PHAssetMediaType::audio}) {
            countedByType[type] = now->countOfAssetsWithMediaType(type);
        }
    }
    // Asked before identifiersOf walks the two lists below, so the details are worked out while
    // the held result may still be only partly read.
    auto details = change.changeDetailsForFetchResult(before);
    auto oldIds = identifiersOf(*before);
    auto newIds = identifiersOf(*now);
    EXPECT_EQ(counted, static_cast<std::int64_t>(newIds.size())) << "the stored count";
    if constexpr (std::is_same_v<T, PHAsset>) {
        // Tallied from the objects themselves. A type without objects reads as 0 through the map's
        // operator[], which is what a stored count of 0 has to match.
        std::map<PHAssetMediaType, std::int64_t> byType;
        now->enumerateObjectsUsingBlock(
            [&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) { ++byType[a->mediaType()]; });
        for (const auto& [type, n] : countedByType) {
            EXPECT_EQ(n, byType[type]) << "the stored count of media type " << static_cast<int>(type);
        }
    }
    // Old records are keyed by identifier, not by position, so an item that only moved is compared
    // with its own earlier state.
    std::map<std::string, typename T::Record> oldRecords;
    before->enumerateObjectsUsingBlock(
        [&](const std::shared_ptr<T>& o, std::int64_t, bool&) { oldRecords[o->localIdentifier()] = o->record(); });
    // Holds positions in the new list. An inserted item has no old record and is therefore not
    // counted as changed; an item that moved and was edited counts at its new position.
    IndexSet expectedChanged;
    for (std::size_t j = 0; j < newIds.size(); ++j) {
        auto it = oldRecords.find(newIds[j]);
        if (it != oldRecords.end() && !(it->second == now->objectAtIndex(static_cast<std::int64_t>(j))->record())) {
            expectedChanged.insert(j);
        }
    }
    // Null details claim that nothing happened, so they are accepted only if order, membership and
    // every surviving record are the same.
    if (!details) {
        EXPECT_EQ(oldIds, newIds);
        EXPECT_TRUE(expectedChanged.empty());
        return;
    }
    // Compares pointers, not contents: a second request for the same result must hand back the
    // very same details object.
    EXPECT_EQ(change.changeDetailsForFetchResult(before).get(), details.get()) << "asked twice";
    auto after = details->fetchResultAfterChanges();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->isEqual(now.get()));
    if (readAfter) {
        // Has to stop here on a mismatch, because applyDetails below takes inserted identifiers
        // from this result by position.
        ASSERT_EQ(identifiersOf(*after), newIds);
    } else {
        ASSERT_EQ(after->count(), static_cast<std::int64_t>(newIds.size()));
    }
    if (!details->hasIncrementalChanges()) {
        // Only a difference too large to describe step by step goes without.
        std::set<std::string> was(oldIds.begin(), oldIds.end()), is(newIds.begin(), newIds.end());
        // Counts identifiers found in just one of the two lists. Going from a b c to b c d gives
        // 2, one for a and one for d. Moves and changed records do not add to it.
        std::size_t differ = 0;
        for (const auto& id : was) {
            differ += is.contains(id) ? 0 : 1;
        }
        for (const auto& id : is) {
            differ += was.contains(id) ? 0 : 1;
        }
        EXPECT_GT(differ, kIncrementalLimit) << "details without incremental changes for a small difference";
        return;
    }
    EXPECT_EQ(applyDetails(oldIds, *details), newIds);
    // Absent changed indexes and an empty set are treated alike here. The hand-made tests are
    // stricter where they expect an index set to be absent.
    EXPECT_EQ(details->changedIndexes().value_or(IndexSet{}), expectedChanged);
    // The reverse of the null case above: details that describe no difference at all are an error
    // too.
    EXPECT_TRUE(oldIds != newIds || !expectedChanged.empty()) << "details for an unchanged result";
}

// A fetch result kept for later comparison, with the means to fetch the same thing again. Exactly
// one of collections and assets is set, along with the refetch function of the same kind; the
// checking loop picks its branch by whether collections is set.
struct Held {
    std::string what;
    std::shared_ptr<PHFetchResult<PHAssetCollection>> collections;
    std::shared_ptr<PHFetchResult<PHAsset>> assets;
    std::function<std::shared_ptr<PHFetchResult<PHAssetCollection>>()> refetchCollections;
    std::function<std::shared_ptr<PHFetchResult<PHAsset>>()> refetchAssets;
};

// Random edits on a small library; after each batch, the details of every fetch result held (some taken
// several versions ago) must rebuild the current fetch exactly. About half the batches are committed by a
// second library object on the same folder, which reach the first as another process's commits do:
// through the store's change log. With `hostReadsLists` false the host reads no list of a newer version
// (the current fetches and the edits' identifiers come from a third library object), so its details are
// worked out from the log where they can be.
void randomEdits(bool hostReadsLists, std::size_t syntheticAssets = 0, int rounds = 60)
{
    // The seed goes into the trace, so a failing run reports what is needed to replay it. The
    // draws made through pick come from this one generator, so adding or reordering a draw changes
    // the edits that follow for a given seed.
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937 random(seed);
    ScratchFolder folder;
    if (syntheticAssets > 0) {
        // Lists of thousands (several chunks), written straight into the store, in a few albums.
        ASSERT_TRUE(SyntheticLibrary::write((folder.path() / "lib").string(), syntheticAssets, 3).ok());
    }
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto other = openScratchLibrary(folder);
    ASSERT_TRUE(other);
    auto verifier = hostReadsLists ? library : openScratchLibrary(folder);
    ASSERT_TRUE(verifier);
    // Registered on the host library alone. Commits made through the other object therefore have
    // to reach this observer by way of the store.
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);

    std::vector<std::string> pool;
    for (int i = 0; i < 14; ++i) {
        const char* names[] = {"p", "screenshot", "selfie"};
        // Every fifth picture is 30 wide and the others 6, all 4 high, while the name cycles
        // through three prefixes. So p0 and selfie5 are wide and screenshot1 is narrow, and shapes
        // and names get mixed.
        int w = i % 5 == 0 ? 30 : 6;
        pool.push_back(writePicture(folder.path() / (std::string(names[i % 3]) + std::to_string(i) + ".ppm"), w, 4,
                                    static_cast<std::uint32_t>(i)));
    }
    // Includes titles that differ only in case, an empty one and one that starts with a non-ASCII
    // letter, so the fetch sorted by title meets awkward neighbours.
    const char* titles[] = {"alpha", "Beta", "gamma", "Delta", "beta", "Zeta", "", "épsilon"};
    // Returns a number from 0 to n - 1. n must be at least 1: with 0 the unsigned upper bound
    // would wrap to the largest value, which is why callers check for empty lists first.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    auto sorted = std::make_shared<PHFetchOptions>();
    sorted->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("localizedTitle", true)});
    auto fetchSmart = [&] {
        return library->fetchAssetCollections(PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::any,
                                              nullptr);
    };
    auto fetchAlbums = [&] {
        return library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, sorted);
    };
    auto fetchAlbumsUnsorted = [&] {
        return library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr);
    };

    std::vector<Held> held;
    // Adds a full set of fetches from the host to whatever is still held. Asset refetches go
    // through verifier, so in the mode where the host reads no new list the expected lists come
    // from a different object. Collection refetches stay with the host in both modes.
    auto takeFetches = [&] {
        held.push_back({"smart albums", fetchSmart(), nullptr, fetchSmart, nullptr});
        held.push_back({"albums by title", fetchAlbums(), nullptr, fetchAlbums, nullptr});
        held.push_back({"albums", fetchAlbumsUnsorted(), nullptr, fetchAlbumsUnsorted, nullptr});
        held.push_back({"all assets", nullptr, library->fetchAllAssets(), nullptr,
                        [verifier] { return verifier->fetchAllAssets(); }});
        for (const auto& collections : {fetchSmart(), fetchAlbums()}) {
            collections->enumerateObjectsUsingBlock(
                [&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                    // Holds the collection by value, because the function is called after later
                    // commits, when the enumeration that supplied the pointer is long over.
                    auto refetch = [verifier, c] { return verifier->fetchAssetsInAssetCollection(c, nullptr); };
                    held.push_back({"assets of " + c->localizedTitle().value_or("?"), nullptr,
                                    library->fetchAssetsInAssetCollection(c, nullptr), nullptr, refetch});
                });
        }
    };

    std::size_t commits = 0;
    for (int round = 0; round < rounds; ++round) {
        takeFetches();
        // The host looks at a few positions of what it holds, as a grid does with what is on screen.
        for (const auto& h : held) {
            // Skips collection entries, and empty asset results because pick needs at least one
            // choice. Only up to three positions are touched, so a long list goes into the
            // comparison partly read.
            if (h.assets && h.assets->count() > 0) {
                for (int i = 0; i < 3; ++i) {
                    h.assets->objectAtIndex(
                        static_cast<std::int64_t>(pick(static_cast<std::size_t>(h.assets->count()))));
                }
            }
        }
        std::ostringstream log;
        PHPhotoLibrary& editor = pick(2) == 0 ? *library : *other;
        log << (&editor == library.get() ? "here: " : "elsewhere: ");
        // Identifiers are collected anew each round, so the edits start from assets and albums
        // that exist in the version before this batch.
        RandomEdits edits{pick,
                          pool,
                          {std::begin(titles), std::end(titles)},
                          identifiersOf(*verifier->fetchAllAssets()),
                          identifiersOf(*fetchAlbumsUnsorted())};
        auto error = editor.performChangesAndWait([&](PHChangeRequest& r) {
            const std::size_t count = 1 + pick(3);
            for (std::size_t e = 0; e < count; ++e) {
                // Members are read from the version before the batch, so a move only as the first edit.
                if (e == 0 && pick(10) == 0 && !edits.albums.empty()) {
                    auto album = edits.albums[pick(edits.albums.size())];
                    // A collection made from nothing but its identifier is enough to fetch an
                    // album's members; the remaining record fields stay empty.
                    auto all = std::make_shared<PHAssetCollection>(PHAssetCollection::Record{album, {}, {}, {}});
                    // Read through the same library object that will commit the batch. An album
                    // without members gives no move, and that turn of the loop adds no edit.
                    auto members = identifiersOf(*editor.fetchAssetsInAssetCollection(all, nullptr));
                    if (!members.empty()) {
                        r.moveAssetInAlbum(album, members[pick(members.size())],
                                           static_cast<std::int64_t>(pick(members.size())));
                        log << "move ";
                    }
                } else {
                    edits.makeOne(r, log);
                }
            }
        });
        // The message is evaluated only when the assertion fails, that is when error is not null,
        // so the dereference is never reached on success.
        ASSERT_EQ(error, nullptr) << error->localizedDescription();
        // One change is expected per batch, whichever object committed it, so the awaited number
        // goes up by one each round.
        auto change = observer->waitFor(++commits);
        ASSERT_TRUE(change) << "no change delivered for round " << round;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + log.str());
        for (const auto& h : held) {
            if (h.collections) {
                checkDetails(*change, h.collections, h.refetchCollections(), h.what);
            } else {
                checkDetails(*change, h.assets, h.refetchAssets(), h.what, hostReadsLists);
            }
        }
        // Failures inside checkDetails do not end this function. Stopping after the first bad
        // round keeps the report to the batch named in the trace.
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) {
            return;
        }
        // Keep a few results across rounds, so some describe several versions at once.
        std::erase_if(held, [&](const Held&) { return pick(3) != 0; });
    }
}

TEST(ChangeDetails, RandomEditsAreDescribedExactly)
{
    randomEdits(true);
}

TEST(ChangeDetails, RandomEditsAreDescribedExactlyToAHostThatReadsNoNewList)
{
    randomEdits(false);
}

TEST(ChangeDetails, RandomEditsOfListsOfThousandsAreDescribedExactly)
{
    // Fewer rounds than the default 60, since lists of 3000 assets are fetched and compared in
    // full. A fatal assertion in the first call returns only from that call, so the second mode is
    // still tried.
    randomEdits(true, 3000, 20);
    randomEdits(false, 3000, 20);
}

// Hand-made steps on the diff itself: moves are the fewest.
TEST(ChangeDetails, OneItemMovedToTheFrontIsOneMove)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(writePicture(folder.path() / ("m" + std::to_string(i) + ".ppm"), 4, 4,
                                     100u + static_cast<std::uint32_t>(i)));
    }
    std::string album;
    std::vector<std::string> ids;
    ASSERT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) {
        for (const auto& f : files) {
            // The identifier is available while the batch is still being built, so the same batch
            // can put the new assets into the album it creates.
            ids.push_back(r.addAsset(f)->localIdentifier);
        }
        album = r.createAlbum("Order").value();
        r.addAssetsToAlbum(album, ids);
    }),
              nullptr);
    ASSERT_TRUE(observer->waitFor(1));
    auto collection =
        library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
            ->firstObject();
    // Has to be fetched before the move is committed; fetched later it would already have the new
    // order and there would be no move to describe.
    auto before = library->fetchAssetsInAssetCollection(collection, nullptr);
    ASSERT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) { r.moveAssetInAlbum(album, ids.back(), 0); }),
              nullptr);
    auto change = observer->waitFor(2);
    ASSERT_TRUE(change);
    auto details = change->changeDetailsForFetchResult(before);
    ASSERT_TRUE(details);
    std::vector<std::pair<std::int64_t, std::int64_t>> moves;
    details->enumerateMovesWithBlock([&](std::int64_t from, std::int64_t to) { moves.emplace_back(from, to); });
    // One step is the minimum here: the last of six items goes from 5 to 0. Describing the same
    // result by shifting the other five would take five moves.
    EXPECT_EQ(moves, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 0}}));
    // These expect the index sets to be absent, not merely empty: a pure move must not show up as
    // a removal plus an insertion, nor as a change of content.
    EXPECT_FALSE(details->removedIndexes());
    EXPECT_FALSE(details->insertedIndexes());
    EXPECT_FALSE(details->changedIndexes());
    // The smart album of everything did not change order or content.
    auto recents = library
                       ->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                               PHAssetCollectionSubtype::smartAlbumUserLibrary, nullptr)
                       ->firstObject();
    EXPECT_EQ(change->changeDetailsForFetchResult(library->fetchAssetsInAssetCollection(recents, nullptr)), nullptr);
}

// Results that a step leaves alone answer null at once; a result whose album kept its members but one of
// whose assets changed still gets that position as changed, also across several steps and when another
// handle on the same folder made the steps.
TEST(ChangeDetails, UntouchedAlbumsAreNullAndChangedMembersAreReported)
{
    for (const bool otherHandle : {false, true}) {
        SCOPED_TRACE(otherHandle ? "steps from another handle" : "steps from this handle");
        ScratchFolder folder;
        auto library = openScratchLibrary(folder);
        ASSERT_TRUE(library);
        // Either a second object on the same folder or the observing library itself, so both runs
        // make identical edits and differ only in the way the commits arrive.
        auto editor = otherHandle ? openScratchLibrary(folder) : library;
        ASSERT_TRUE(editor);
        auto observer = std::make_shared<RecordingObserver>();
        library->registerChangeObserver(observer);
        std::vector<std::string> ids;
        std::string one, two;
        ASSERT_EQ(editor->performChangesAndWait([&](PHChangeRequest& r) {
            for (int i = 0; i < 4; ++i) {
                auto file = writePicture(folder.path() / ("u" + std::to_string(i) + ".ppm"), 4, 4,
                                         200u + static_cast<std::uint32_t>(i));
                ids.push_back(r.addAsset(file)->localIdentifier);
            }
            one = r.createAlbum("One").value();
            two = r.createAlbum("Two").value();
            r.addAssetsToAlbum(one, {ids[0], ids[1], ids[2]});
            r.addAssetsToAlbum(two, {ids[3]});
        }),
                  nullptr);
        std::size_t seen = 0;
        // A fetch notices the other handle's commit at once.
        auto step = [&] {
            library->libraryVersion();
            return observer->waitFor(++seen);
        };
        ASSERT_TRUE(step());
        auto albumAssets = [&](const std::string& id) {
            auto album = std::make_shared<PHAssetCollection>(PHAssetCollection::Record{id, {}, {}, {}});
            return library->fetchAssetsInAssetCollection(album, nullptr);
        };
        // Both results are taken before either favourite is set. They serve as old results for one
        // step and again for two steps at once.
        auto oneAtFirst = albumAssets(one);
        auto twoAtFirst = albumAssets(two);

        ASSERT_EQ(editor->performChangesAndWait([&](PHChangeRequest& r) { r.setFavorite(ids[3], true); }), nullptr);
        auto second = step();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->changeDetailsForFetchResult(oneAtFirst), nullptr);
        auto twoDetails = second->changeDetailsForFetchResult(twoAtFirst);
        ASSERT_TRUE(twoDetails);
        // ids[3] is the sole member of "Two", so its position in that album is 0 although it was
        // the fourth asset added.
        EXPECT_EQ(twoDetails->changedIndexes().value_or(IndexSet{}), IndexSet{0});
        auto twoAtSecond = albumAssets(two);

        ASSERT_EQ(editor->performChangesAndWait([&](PHChangeRequest& r) { r.setFavorite(ids[1], true); }), nullptr);
        auto third = step();
        ASSERT_TRUE(third);
        EXPECT_EQ(third->changeDetailsForFetchResult(twoAtSecond), nullptr);
        // Taken two steps ago: the first step's change to the asset of "Two" is still reported.
        auto twoAcross = third->changeDetailsForFetchResult(twoAtFirst);
        ASSERT_TRUE(twoAcross);
        EXPECT_EQ(twoAcross->changedIndexes().value_or(IndexSet{}), IndexSet{0});
        // This result also spans both steps, but the first did not concern its album. Just ids[1],
        // at position 1, may be reported.
        auto oneDetails = third->changeDetailsForFetchResult(oneAtFirst);
        ASSERT_TRUE(oneDetails);
        EXPECT_EQ(oneDetails->changedIndexes().value_or(IndexSet{}), IndexSet{1});
        EXPECT_FALSE(oneDetails->removedIndexes());
        EXPECT_FALSE(oneDetails->insertedIndexes());
        EXPECT_FALSE(oneDetails->hasMoves());
        EXPECT_EQ(identifiersOf(*oneDetails->fetchResultAfterChanges()),
                  (std::vector<std::string>{ids[0], ids[1], ids[2]}));
    }
}

// A fetch made while the member pages and the asset indexes are damaged knows its count (the counts are read
// with the version) but cannot read its objects, and says why; once the store reads again the same results
// read them, and the next change's details describe just what the change did, for an album and for the
// list of all assets.
TEST(ChangeDetails, AResultThatCouldNotBeReadReadsItsObjectsOnceTheStoreCanBe)
{
    ScratchFolder folder;
    std::vector<std::string> ids;
    {
        auto editor = openScratchLibrary(folder);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->performChangesAndWait([&](PHChangeRequest& r) {
            for (int i = 0; i < 3; ++i) {
                auto file = writePicture(folder.path() / ("f" + std::to_string(i) + ".ppm"), 4, 4,
                                         300u + static_cast<std::uint32_t>(i));
                ids.push_back(r.addAsset(file)->localIdentifier);
            }
            const auto trip = r.createAlbum("Trip").value();
            r.addAssetsToAlbum(trip, ids);
        }),
                  nullptr);
    } // its reader goes, so the log can be folded into the file

    // Overwrite the pages of the member table and of every asset index (kept, to be put back); the asset
    // table, which opening reads, stays whole.
    const auto store = folder.path() / "lib" / "library.sqlite";
    std::vector<std::int64_t> pages;
    std::int64_t pageSize = 0;
    {
        auto db = valueOf(SqliteDatabase::open(store.string(), false));
        // Copies the write-ahead log into the main file and empties it. Otherwise newer copies of
        // pages could remain in the log, and overwriting the file would not affect what a reader
        // sees.
        valueOf(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        auto size = valueOf(db.prepare("PRAGMA page_size"));
        ASSERT_TRUE(valueOf(size.step()));
        pageSize = size.columnInt(0);
        // dbstat lists the pages that belong to each table and index. The inner query selects the
        // member table with its indexes and the indexes of the asset table, while the last
        // condition leaves out the asset table itself.
        auto st = valueOf(db.prepare("SELECT pageno FROM dbstat WHERE name IN (SELECT name FROM sqlite_master "
                                     "WHERE tbl_name IN ('album_members', 'assets') AND name <> 'assets')"));
        while (valueOf(st.step())) {
            pages.push_back(st.columnInt(0));
        }
    }
    // With no pages found nothing would be damaged, and the later read failures could not be
    // provoked.
    ASSERT_FALSE(pages.empty());
    std::vector<std::string> kept;
    {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto page : pages) {
            std::string bytes(static_cast<std::size_t>(pageSize), '\0');
            // SQLite numbers pages from 1, so page 3 of a file with 4096-byte pages starts at byte
            // 8192.
            file.seekg((page - 1) * pageSize);
            file.read(bytes.data(), pageSize);
            kept.push_back(bytes);
            // The seek is needed even though the position is known: reading moved it past the
            // page, and a file stream requires a reposition between reading and writing.
            file.seekp((page - 1) * pageSize);
            file.write(std::string(bytes.size(), 'Z').data(), pageSize);
        }
    }
    // Opened only after the damaged pages are written and the file stream is closed, so this
    // object cannot have picked up the good lists beforehand.
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    auto album = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                     ->firstObject();
    ASSERT_TRUE(album);
    auto members = library->fetchAssetsInAssetCollection(album, nullptr);
    auto everything = library->fetchAllAssets();
    EXPECT_EQ(members->count(), 3) << "counts come with the version, not with the lists";
    EXPECT_EQ(everything->count(), 3);
    for (const auto& unread : {members, everything}) {
        // Cleared for each result in turn, so the failure seen afterwards comes from this read and
        // not from the previous one.
        PHCommandSupport::clearReadFailure();
        EXPECT_FALSE(unread->objectAtIndex(0));
        EXPECT_TRUE(PHCommandSupport::readFailure().has_value()) << "the failed read was not noted";
    }
    {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        // kept runs parallel to pages, so every saved block goes back to the offset it was read
        // from.
        for (std::size_t i = 0; i < pages.size(); ++i) {
            file.seekp((pages[i] - 1) * pageSize);
            file.write(kept[i].data(), pageSize);
        }
    }
    // Uses the result objects whose reads just failed, not new fetches: a failed read must not be
    // remembered as an empty or final list.
    EXPECT_EQ(identifiersOf(*members), ids) << "not read again once the store could be";
    ASSERT_TRUE(everything->objectAtIndex(0));

    auto editor = openScratchLibrary(folder);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->performChangesAndWait([&](PHChangeRequest& r) { r.setFavorite(ids[1], true); }), nullptr);
    library->libraryVersion();
    // The number is 1 because this observer was registered after the batch that added the assets;
    // the favourite is the first commit it can see.
    auto change = observer->waitFor(1);
    ASSERT_TRUE(change);
    for (const auto& failed : {members, everything}) {
        auto details = change->changeDetailsForFetchResult(failed);
        ASSERT_TRUE(details) << "the favourite went unreported";
        const auto after = identifiersOf(*details->fetchResultAfterChanges());
        ASSERT_EQ(after.size(), 3u);
        // The position is looked up because the list of all assets need not have the album's
        // order. If the asset were missing, the search would give the list's size, which is no
        // valid position, and the comparison below would fail.
        const auto at = static_cast<std::size_t>(std::find(after.begin(), after.end(), ids[1]) - after.begin());
        EXPECT_EQ(details->changedIndexes().value_or(IndexSet{}), (IndexSet{at}));
        EXPECT_FALSE(details->insertedIndexes());
        EXPECT_FALSE(details->removedIndexes());
    }
}

// A deleted asset goes to Recently Deleted: a host sees it leave its album and the list of all assets (its
// original stays), and come back at its place on restore; purge then deletes it and its original for good.
TEST(ChangeDetails, DeleteRestoreAndPurgeReachAHostWithTheirDetails)
{
    ScratchFolder folder;
    auto editor = openScratchLibrary(folder);
    ASSERT_TRUE(editor);
    std::vector<std::string> ids;
    std::string trip;
    ASSERT_EQ(editor->performChangesAndWait([&](PHChangeRequest& r) {
        for (int i = 0; i < 3; ++i) {
            auto file = writePicture(folder.path() / ("d" + std::to_string(i) + ".ppm"), 4, 4,
                                     400u + static_cast<std::uint32_t>(i));
            ids.push_back(r.addAsset(file)->localIdentifier);
        }
        trip = r.createAlbum("Trip").value();
        r.addAssetsToAlbum(trip, ids);
    }),
              nullptr);
    // Opened after the first batch, so the count of changes seen by its observer starts at 0 with
    // the deletion.
    auto host = openScratchLibrary(folder);
    ASSERT_TRUE(host);
    auto observer = std::make_shared<RecordingObserver>();
    host->registerChangeObserver(observer);
    auto album = host->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                     ->firstObject();
    auto members = host->fetchAssetsInAssetCollection(album, nullptr);
    auto everything = host->fetchAllAssets();
    // Copied while the asset is still a member; the path is needed later to check the file after
    // the deletion and after the purge.
    const std::string original = members->objectAtIndex(1)->originalPath();
    ASSERT_TRUE(std::filesystem::exists(original));

    std::size_t seen = 0;
    // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
    // returns one. Suitable only for batches that succeed, since a change is awaited every time.
    auto step = [&](const std::function<void(PHChangeRequest&)>& edit) {
        EXPECT_EQ(editor->performChangesAndWait(edit), nullptr);
        host->libraryVersion();
        return observer->waitFor(++seen);
    };
    auto deleted = step([&](PHChangeRequest& r) { EXPECT_TRUE(r.deleteAsset(ids[1])); });
    ASSERT_TRUE(deleted);
    auto left = deleted->changeDetailsForFetchResult(members);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->removedIndexes().value_or(IndexSet{}), IndexSet{1});
    EXPECT_FALSE(left->insertedIndexes());
    ASSERT_TRUE(deleted->changeDetailsForFetchResult(everything));
    EXPECT_EQ(deleted->changeDetailsForFetchResult(everything)->fetchResultAfterChanges()->count(), 2);
    EXPECT_TRUE(std::filesystem::exists(original)) << "a deleted asset's original is kept";
    auto inBin = host->recentlyDeletedAssets();
    ASSERT_EQ(inBin.size(), 1u);
    EXPECT_EQ(inBin[0].localIdentifier, ids[1]);
    EXPECT_EQ(inBin[0].originalPath, original);
    EXPECT_EQ(inBin[0].mediaType, PHAssetMediaType::image);

    // The result after the deletion becomes the new starting point. Compared from the original
    // result, deletion and restore would cancel out and no insertion would be seen.
    members = left->fetchResultAfterChanges();
    auto restored = step([&](PHChangeRequest& r) { EXPECT_TRUE(r.restoreAsset(ids[1])); });
    ASSERT_TRUE(restored);
    auto back = restored->changeDetailsForFetchResult(members);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->insertedIndexes().value_or(IndexSet{}), IndexSet{1}) << "back at its place in the album";
    EXPECT_EQ(identifiersOf(*back->fetchResultAfterChanges()), ids);
    EXPECT_TRUE(host->recentlyDeletedAssets().empty());

    // Restoring what is not in Recently Deleted, or purging it, fails the batch and changes nothing.
    EXPECT_NE(editor->performChangesAndWait([&](PHChangeRequest& r) { r.restoreAsset(ids[1]); }), nullptr);
    EXPECT_NE(editor->performChangesAndWait([&](PHChangeRequest& r) { r.purgeAsset(ids[1]); }), nullptr);

    members = back->fetchResultAfterChanges();
    // The asset has to be deleted again first, as the purge of an asset outside Recently Deleted
    // was just shown to fail.
    ASSERT_TRUE(step([&](PHChangeRequest& r) { EXPECT_TRUE(r.deleteAsset(ids[1])); }));
    ASSERT_TRUE(step([&](PHChangeRequest& r) { EXPECT_TRUE(r.purgeAsset(ids[1])); }));
    EXPECT_FALSE(std::filesystem::exists(original)) << "a purged asset's original is removed";
    EXPECT_TRUE(host->recentlyDeletedAssets().empty());
    // After the purge the asset is no longer in Recently Deleted, so there is nothing to restore.
    // The batch fails and the two other assets are all that remain.
    EXPECT_NE(editor->performChangesAndWait([&](PHChangeRequest& r) { r.restoreAsset(ids[1]); }), nullptr);
    EXPECT_EQ(host->fetchAllAssets()->count(), 2);
}

} // namespace
