/*
 * Feeds scripted photo library changes to a manager and checks the album list it keeps. The
 * snapshot has nine sections, eight smart ones with one album each and then the user albums U0 to
 * U4, so user position n is album 8 + n. A change is looked up by the fetch result stored for each
 * section and applied at that section's offset; what cannot be applied leads to a full fetch. The
 * recorder counts platform calls, to tell the two paths apart. Results after a change replace the
 * stored ones, because the next change refers to them.
 */
#include "ManagerFixture.hpp"

#include <algorithm>
#include <thread>

using vistello::IndexSet;

using namespace fixture;

namespace {

using Details = PHFetchResultChangeDetails<PHAssetCollection>::Fields;

// These helpers fill in the positions only; the results before and after are added by userChange.
Details removed(IndexSet positions)
{
    Details d;
    d.removed = std::move(positions);
    return d;
}
Details inserted(IndexSet positions)
{
    Details d;
    d.inserted = std::move(positions);
    return d;
}
Details changed(IndexSet positions)
{
    Details d;
    d.changed = std::move(positions);
    return d;
}
// The first position counts in the list before the change and the second in the list after it.
Details moved(std::int64_t from, std::int64_t to)
{
    Details d;
    d.moves = {{from, to}};
    return d;
}
// Gives no positions, so the section has to be rebuilt from its new result.
Details wholesale()
{
    Details d;
    d.hasIncrementalChanges = false;
    return d;
}

class ChangeProcessing : public ManagerTest {
protected:
    std::shared_ptr<scripted::Change> change() { return std::make_shared<scripted::Change>(recorder); }

    // A change that edits the user albums' section from U0..U4 to `after`.
    std::shared_ptr<scripted::Change> userChange(std::shared_ptr<CollectionResult> after, Details fields)
    {
        // Filed under sections[8], the result the snapshot holds for the user albums; under
        // another result the manager would not find the details.
        auto c = change();
        fields.before = sections[8];
        fields.after = std::move(after);
        c->set(sections[8], scripted::details<PHAssetCollection>(fields));
        return c;
    }

    // The mark of a full fetch: one collection request for each of the nine sections and one
    // registration. It counts since the recorder was last cleared.
    bool fetchedAgain() const { return recorder->countOf("collections") == 9 && recorder->countOf("register") == 1; }
};

TEST_F(ChangeProcessing, WithoutSnapshotFetchesAndNothingElse)
{
    auto manager = std::make_shared<RecordingManager>(recorder);
    // Drops what construction recorded, so that the counts below come from the change alone.
    recorder->clear();
    manager->photoLibraryDidChange(change());
    EXPECT_TRUE(fetchedAgain());
    EXPECT_EQ(recorder->countOf("details"), 0u);
    // With no snapshot there was nothing to apply the change to, so the fetched library is not
    // stamped with it.
    EXPECT_EQ(manager->photoLibrary()->lastPHChange(), nullptr);
}

TEST_F(ChangeProcessing, ChangeWithoutDetailsStampsTheSameAlbums)
{
    auto manager = fetchedManager();
    auto before = *manager->photoLibrary();
    auto c = change();
    manager->photoLibraryDidChange(c);
    EXPECT_EQ(recorder->countOf("count"), 36u);
    // Details are asked once for each of the nine sections and once for each of the 13 albums,
    // eight smart and five user ones. The new state is then written a single time.
    EXPECT_EQ(recorder->countOf("details collections"), 9u);
    EXPECT_EQ(recorder->countOf("details assets"), 13u);
    EXPECT_EQ(recorder->countOf("write"), 1u);
    auto after = *manager->photoLibrary();
    EXPECT_EQ(after.lastPHChange(), c);
    // Album equality includes the stamped change, so this also shows that the albums themselves
    // were not stamped.
    EXPECT_EQ(after.albums, before.albums);
    EXPECT_EQ(after.albumFetchResult(), before.albumFetchResult());
}

TEST_F(ChangeProcessing, EditsTheUserSectionAtItsOffset)
{
    struct Row {
        const char* name;
        std::vector<std::string> after;
        Details fields;
        std::vector<std::string> expected;
        std::vector<std::string> assetFetches;
    };
    // Removals count in the old list and insertions in the new one. {1, 3} takes out U1 and U3,
    // albums 9 and 11 of the whole list; {0, 2} puts N0 and N2 where they stand in the new list.
    // Contents are fetched for new albums only, so removals and moves fetch none, while a change
    // that is not incremental fetches the whole section.
    const Row rows[] = {
        {"removals {1, 3}", {"U0", "U2", "U4"}, removed(IndexSet{1, 3}), {"U0", "U2", "U4"}, {}},
        {"insertions {0, 2}",
         {"N0", "U0", "N2", "U1", "U2", "U3", "U4"},
         inserted(IndexSet{0, 2}),
         {"N0", "U0", "N2", "U1", "U2", "U3", "U4"},
         {"assets N0", "assets N2"}},
        {"move (2, 0)", {"U2", "U0", "U1", "U3", "U4"}, moved(2, 0), {"U2", "U0", "U1", "U3", "U4"}, {}},
        {"not incremental", {"V0", "V1"}, wholesale(), {"V0", "V1"}, {"assets V0", "assets V1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto manager = fetchedManager();
        auto after = collections("user after", row.after);
        manager->photoLibraryDidChange(userChange(after, row.fields));
        EXPECT_EQ(albumIds(*manager), withSmart(row.expected));
        std::vector<std::string> assetFetches;
        for (const auto& call : recorder->calls()) {
            // True for calls that begin with "assets", so the "details assets" calls are not
            // picked up.
            if (call.rfind("assets", 0) == 0) {
                assetFetches.push_back(call);
            }
        }
        EXPECT_EQ(assetFetches, row.assetFetches);
        // The snapshot keeps the section's result after the change, so the next change counts from it.
        EXPECT_EQ(manager->photoLibrary()->albumFetchResult()[8], after);
        EXPECT_EQ(recorder->countOf("register"), 0u);
    }
}

TEST_F(ChangeProcessing, ChangedCollectionKeepsItsAssetsAndContentsGetTheChange)
{
    auto manager = fetchedManager();
    // Taken before the change, because the snapshot is replaced by it. Albums 9 and 10 are U1 and
    // U2.
    const auto oldU1Assets = manager->photoLibrary()->albums[9].fetchResult();
    const auto oldU2Assets = manager->photoLibrary()->albums[10].fetchResult();
    std::vector<std::shared_ptr<PHAssetCollection>> renamed = {
        scripted::collection("U0", "title U0"), scripted::collection("U1", "Renamed"),
        scripted::collection("U2", "Also renamed"), scripted::collection("U3", "title U3"),
        scripted::collection("U4", "title U4")};
    auto after = std::make_shared<CollectionResult>("user after", renamed, recorder);
    auto c = userChange(after, changed(IndexSet{1, 2}));
    auto newU2Assets = assets({"a2"});
    // Only U2 has details for its contents. U1 is merely renamed, which separates a new title from
    // new contents.
    c->set(oldU2Assets, scripted::details<PHAsset>({oldU2Assets, newU2Assets, true, IndexSet{1}, {}, {}, {}}));
    manager->photoLibraryDidChange(c);

    auto library = *manager->photoLibrary();
    const auto& u1 = library.albums[9];
    EXPECT_EQ(u1.localizedTitle(), "Renamed");
    // A new title alone keeps the old contents and adds no stamp; the stamp marks an album whose
    // contents changed.
    EXPECT_EQ(u1.fetchResult(), oldU1Assets);
    EXPECT_EQ(u1.lastPHChange(), nullptr);
    const auto& u2 = library.albums[10];
    EXPECT_EQ(u2.localizedTitle(), "Also renamed");
    EXPECT_EQ(u2.fetchResult(), newU2Assets);
    EXPECT_EQ(u2.assets(), Fotavia::Album::Assets(newU2Assets));
    EXPECT_EQ(u2.lastPHChange(), c);
    // The stamped change leads from the old contents to the new ones, so an album holding the old
    // result can ask what happened in between.
    auto found = u2.contentChangeDetails(Album(scripted::collection("U2"), oldU2Assets));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->removedIndexes, IndexSet{1});
}

// A renamed album that moves is reported changed at its new position; the rebuild lands on it.
TEST_F(ChangeProcessing, ChangedAndMovedCollectionIsRebuiltWhereItLands)
{
    auto manager = fetchedManager();
    // U3 is album 8 + 3.
    const auto u3Assets = manager->photoLibrary()->albums[11].fetchResult();
    std::vector<std::shared_ptr<PHAssetCollection>> list = {
        scripted::collection("U3", "A"), scripted::collection("U0", "title U0"), scripted::collection("U1", "title U1"),
        scripted::collection("U2", "title U2"), scripted::collection("U4", "title U4")};
    // Changed positions count in the new list, so 0 means U3 after its move from 3. Rebuilding
    // before the move would put the title "A" on U0, which the last check rules out.
    auto fields = changed(IndexSet{0});
    fields.moves = {{3, 0}};
    manager->photoLibraryDidChange(
        userChange(std::make_shared<CollectionResult>("user after", list, recorder), fields));
    EXPECT_EQ(albumIds(*manager), withSmart({"U3", "U0", "U1", "U2", "U4"}));
    const auto library = *manager->photoLibrary();
    EXPECT_EQ(library.albums[8].localizedTitle(), "A");
    EXPECT_EQ(library.albums[8].fetchResult(), u3Assets);
    EXPECT_EQ(library.albums[9].localizedTitle(), "title U0");
}

TEST_F(ChangeProcessing, HostAlbumsAreRemovedAndMovedButNotRebuilt)
{
    struct Row {
        const char* name;
        std::vector<std::string> after;
        Details fields;
        bool refetch;
        std::vector<std::string> expected;
    };
    // X takes the place of U1. Removing or moving it needs nothing from the platform, but a
    // changed position asks for a rebuild that a described album cannot give, so everything is
    // fetched again and U1 returns. Position 7 lies outside the five user albums and leads to a
    // fetch too.
    const Row rows[] = {
        {"removed", {"U0", "U2", "U3", "U4"}, removed(IndexSet{1}), false, {"U0", "U2", "U3", "U4"}},
        {"moved", {"U0", "U2", "U1", "U3", "U4"}, moved(1, 2), false, {"U0", "U2", "X", "U3", "U4"}},
        {"changed", {"U0", "U1", "U2", "U3", "U4"}, changed(IndexSet{1}), true, {"U0", "U1", "U2", "U3", "U4"}},
        {"out of the list", {"U0"}, removed(IndexSet{7}), true, {"U0", "U1", "U2", "U3", "U4"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto manager = fetchedManager();
        // Edits a copy and hands it back, as a host would. The recorder is cleared after that, so
        // the counts start with the change.
        auto hosted = *manager->photoLibrary();
        hosted.albums[9] = Album(Fotavia::AlbumData("X", "hosted", {}));
        manager->setPhotoLibrary(hosted);
        recorder->clear();
        auto c = userChange(collections("user after", row.after), row.fields);
        manager->photoLibraryDidChange(c);
        EXPECT_EQ(fetchedAgain(), row.refetch);
        EXPECT_EQ(albumIds(*manager), withSmart(row.expected));
        // Even when the change ends in a full fetch, the library carries it, unlike the case
        // without a snapshot.
        EXPECT_EQ(manager->photoLibrary()->lastPHChange(), c);
        // A host album is never asked about its contents.
        if (!row.refetch) {
            const auto ids = withSmart(row.expected);
            // One request for each album that is not the host's: twelve in both rows, eight smart
            // and four user albums.
            EXPECT_EQ(recorder->countOf("details assets"),
                      static_cast<std::size_t>(
                          std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id != "X"; })));
        }
    }
}

// An earlier section that grows within the change moves the later sections along.
TEST_F(ChangeProcessing, LaterSectionsCountEarlierOnesAfterTheirEdits)
{
    auto manager = fetchedManager();
    // Section 1 grows from one album to two, so the user albums start at 9 instead of 8. Removing
    // user position 0 at the old offset would take out the last smart album and leave U0.
    auto c = userChange(collections("user after", {"U1", "U2", "U3", "U4"}), removed(IndexSet{0}));
    auto videosAfter = collections("videos after", {"S202", "S202b"});
    c->set(sections[1],
           scripted::details<PHAssetCollection>({sections[1], videosAfter, true, {}, IndexSet{1}, {}, {}}));
    manager->photoLibraryDidChange(c);
    auto expected = withSmart({"U1", "U2", "U3", "U4"});
    // Index 2 follows the single album of section 0 and S202 in section 1.
    expected.insert(expected.begin() + 2, "S202b");
    EXPECT_EQ(albumIds(*manager), expected);
    EXPECT_EQ(recorder->countOf("count"), 36u);
}

TEST_F(ChangeProcessing, NextChangeWorksFromTheStoredResults)
{
    auto manager = fetchedManager();
    auto first = collections("first", {"N0", "U0", "U1", "U2", "U3", "U4"});
    manager->photoLibraryDidChange(userChange(first, inserted(IndexSet{0})));
    auto second = collections("second", {"N0", "U0", "U1", "U2", "U3"});
    auto c = change();
    // Filed under the first change's result, and not under the original section. Position 5 is U4,
    // which the inserted N0 pushed from 4; it is now album 13.
    c->set(first, scripted::details<PHAssetCollection>({first, second, true, IndexSet{5}, {}, {}, {}}));
    manager->photoLibraryDidChange(c);
    EXPECT_EQ(albumIds(*manager), withSmart({"N0", "U0", "U1", "U2", "U3"}));
}

// Changes arrive on a platform thread while the host reads the state on its own.
TEST_F(ChangeProcessing, HostReadsWhileChangesArrive)
{
    auto manager = fetchedManager();
    constexpr int kRounds = 200;
    // Built before the thread starts, so the thread does nothing but deliver.
    std::vector<std::shared_ptr<scripted::Change>> changes;
    for (int i = 0; i < kRounds; ++i) {
        changes.push_back(change());
    }
    std::thread delivery([&] {
        for (const auto& c : changes) {
            manager->photoLibraryDidChange(c);
        }
    });
    std::size_t seen = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The state is taken once per round, so the check for a library and the reading of its
        // albums use the same copy.
        auto state = manager->photoLibraryState();
        seen += state.photoLibrary ? state.photoLibrary->albums.size() : 0;
    }
    delivery.join();
    // Each of the 200 reads must see a whole list of 13 albums, 2600 in total; a missing library
    // would add 0 and a half-applied one another number.
    EXPECT_EQ(seen, 13u * kRounds);
    // Read after the join, when all changes have been delivered. They came in order from one
    // thread, so the last one is the stamp that stays, with one write for each.
    EXPECT_EQ(manager->photoLibrary()->lastPHChange(), changes.back());
    EXPECT_EQ(recorder->countOf("write"), static_cast<std::size_t>(kRounds));
}

} // namespace
