/*
 * Pins down the exact order of platform calls and state writes that a fetch makes, by comparing
 * the recorder's lines with lists spelled out here. Several tests build a manager under one
 * status, then set another and clear the recorder, so that only the lines of the call under test
 * remain. The status picks the path: with access it leads to the queries and a stored snapshot,
 * without access to a status write alone, and while undetermined to a request whose answer carries
 * the fetch on. The remaining tests cover destruction, subclass overrides and the preconditions
 * that end the process.
 */
#include "ManagerFixture.hpp"

#include <atomic>

using namespace fixture;

namespace {

// Builds the lines expected between "write loading=1" and "write library". The collection queries
// all come before the first asset query: 8 smart subtypes, one query sorted by ascending title,
// then 8 + 5 asset queries, 22 lines in all. A manager that queried assets section by section
// would fail against this list.
std::vector<std::string> fetchCalls()
{
    std::vector<std::string> calls;
    for (auto subtype : smartSubtypes) {
        calls.push_back("collections 2 " + std::to_string(subtype));
    }
    calls.push_back("collections 1 9223372036854775807 localizedTitle+");
    for (auto subtype : smartSubtypes) {
        calls.push_back("assets S" + std::to_string(subtype));
    }
    for (int i = 0; i < 5; ++i) {
        calls.push_back("assets U" + std::to_string(i));
    }
    return calls;
}

using ManagerFetch = ManagerTest;

TEST_F(ManagerFetch, WithAccessWritesStepByStep)
{
    struct Row {
        PHAuthorizationStatus status;
        bool subscribe;
    };
    for (auto row : {Row{PHAuthorizationStatus::authorized, false}, Row{PHAuthorizationStatus::limited, true}}) {
        const auto code = std::to_string(static_cast<std::int64_t>(row.status));
        SCOPED_TRACE("status " + code + (row.subscribe ? ", subscribing" : ""));
        platform->status = PHAuthorizationStatus::notDetermined; // so that the status write shows
        auto manager = std::make_shared<RecordingManager>(recorder);
        platform->status = row.status;
        recorder->clear();
        manager->fetchPhotoLibrary(row.subscribe);

        std::vector<std::string> expected = {"status 2", "write status=" + code, "write loading=1"};
        for (const auto& call : fetchCalls()) {
            expected.push_back(call);
        }
        // The snapshot is written once, after the last asset query. A subscribing fetch registers
        // only after that write, while loading is still 1.
        expected.push_back("write library");
        if (row.subscribe) {
            expected.push_back("register");
        }
        expected.push_back("write loading=0");
        EXPECT_EQ(recorder->calls(), expected);

        auto state = manager->photoLibraryState();
        EXPECT_EQ(state.authorizationStatus, row.status);
        EXPECT_FALSE(state.isLoading);
        ASSERT_TRUE(state.photoLibrary);
        // Nine sections are the 8 smart subtypes plus the one holding U0 to U4. The flat `albums`
        // list keeps that order, so U0 sits at index 8 and U1 at index 9.
        EXPECT_EQ(state.photoLibrary->albumFetchResult().size(), 9u);
        EXPECT_EQ(state.photoLibrary->albumFetchResult()[8], sections[8]);
        EXPECT_EQ(state.photoLibrary->lastPHChange(), nullptr);
        EXPECT_EQ(albumIds(*manager), withSmart({"U0", "U1", "U2", "U3", "U4"}));
        EXPECT_EQ(state.photoLibrary->albums[9].assetCount(), 1);
        EXPECT_EQ(state.photoLibrary->albums[9].localizedTitle(), "title U1");
        EXPECT_EQ(state.photoLibrary->albums[1].assetCount(), 0); // a collection without assets
    }
}

TEST_F(ManagerFetch, WithoutAccessRecordsTheStatusOnly)
{
    for (auto status : {PHAuthorizationStatus::denied, PHAuthorizationStatus::restricted}) {
        SCOPED_TRACE(static_cast<std::int64_t>(status));
        platform->status = PHAuthorizationStatus::notDetermined;
        auto manager = std::make_shared<RecordingManager>(recorder);
        platform->status = status;
        recorder->clear();
        // Subscribing is asked for here so that the absent "register" line shows that lack of
        // access ends the fetch before registration.
        manager->fetchPhotoLibrary(true);
        EXPECT_EQ(recorder->calls(),
                  (std::vector<std::string>{"status 2", "write status=" + std::to_string(static_cast<int>(status))}));
        EXPECT_FALSE(manager->photoLibraryState().isLoading);
        EXPECT_FALSE(manager->photoLibrary());
    }
}

// The first call stops at the request and writes nothing. The answer then carries the fetch on
// with the status it delivers: the entry at index 2 is already the status write, with no second
// "status 2" query before it.
TEST_F(ManagerFetch, UndeterminedStatusWaitsForTheAnswer)
{
    platform->status = PHAuthorizationStatus::notDetermined;
    auto manager = std::make_shared<RecordingManager>(recorder);
    recorder->clear();
    manager->fetchPhotoLibrary(false);
    EXPECT_EQ(recorder->calls(), (std::vector<std::string>{"status 2", "request 2"}));

    platform->answer(PHAuthorizationStatus::authorized);
    auto calls = recorder->calls();
    // Stops the test here if the list is too short for the indexed reads that follow.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2], "write status=3");
    EXPECT_EQ(calls[3], "write loading=1");
    EXPECT_EQ(calls.back(), "write loading=0");
    EXPECT_EQ(albumIds(*manager).size(), 13u);
}

// The handler waiting in the platform must not own the manager, or reset() would not destroy it
// and "unregister" would be missing. The caller's completion still runs once the manager is gone,
// but no status write follows.
TEST_F(ManagerFetch, PendingRequestDoesNotKeepTheManager)
{
    platform->status = PHAuthorizationStatus::notDetermined;
    auto manager = std::make_shared<RecordingManager>(recorder);
    std::optional<PHAuthorizationStatus> answered;
    manager->requestAuthorization([&](PHAuthorizationStatus status) { answered = status; });
    recorder->clear();
    manager.reset();
    EXPECT_EQ(recorder->calls(), std::vector<std::string>{"unregister"});
    platform->answer(PHAuthorizationStatus::denied);
    EXPECT_EQ(answered, PHAuthorizationStatus::denied);
    EXPECT_EQ(recorder->calls(), std::vector<std::string>{"unregister"});
}

TEST_F(ManagerFetch, RequestWithoutCompletionOnlyRecords)
{
    platform->status = PHAuthorizationStatus::notDetermined;
    auto manager = std::make_shared<RecordingManager>(recorder);
    // A status that is already determined is written without a "request" line, and leaving out the
    // completion is allowed.
    platform->status = PHAuthorizationStatus::denied;
    recorder->clear();
    manager->requestAuthorization();
    EXPECT_EQ(recorder->calls(), (std::vector<std::string>{"status 2", "write status=2"}));
}

TEST_F(ManagerFetch, RegistersPerSubscribingFetchAndUnregistersOnce)
{
    auto manager = std::make_shared<RecordingManager>(recorder);
    manager->fetchPhotoLibrary(true);
    manager->fetchPhotoLibrary(true);
    manager->fetchPhotoLibrary(false);
    // Matching is by prefix, so "unregister" lines do not count as "register".
    EXPECT_EQ(recorder->countOf("register"), 2u);
    manager.reset();
    EXPECT_EQ(recorder->countOf("unregister"), 1u);

    // Destruction unregisters without checking for an earlier registration.
    auto neverRegistered = std::make_shared<RecordingManager>(recorder);
    recorder->clear();
    neverRegistered.reset();
    EXPECT_EQ(recorder->calls(), std::vector<std::string>{"unregister"});
}

// A subclass's entries take effect for the manager's own calls.
TEST_F(ManagerFetch, OwnCallsGoThroughTheOverridableEntries)
{
    class Overriding : public RecordingManager {
    public:
        using RecordingManager::RecordingManager;
        std::shared_ptr<PHFetchResult<PHAsset>> fetchAssets(const std::shared_ptr<PHAssetCollection>&) override
        {
            ++assetFetches;
            return ManagerTest::assets({"x"});
        }
        std::vector<AlbumFetchResult> fetchAlbums() override
        {
            // Keeps only the first section, which holds one collection. The single asset fetch
            // expected below shows that assets are queried from the list this override returns,
            // not from the full set of 13 collections.
            auto results = RecordingManager::fetchAlbums();
            results.resize(1);
            return results;
        }
        int assetFetches = 0;
    };
    auto manager = std::make_shared<Overriding>(recorder);
    manager->fetchPhotoLibrary(false);
    EXPECT_EQ(manager->assetFetches, 1);
    ASSERT_TRUE(manager->photoLibrary());
    EXPECT_EQ(manager->photoLibrary()->albums.at(0).assetCount(), 1);
    EXPECT_EQ(manager->photoLibrary()->albumFetchResult().size(), 1u);
}

// A manager on the stack has no owning shared pointer, which fetchPhotoLibrary() requires.
// EXPECT_DEATH runs the block in a child process and matches the text against its stderr, so the
// test process itself goes on.
TEST(ManagerOwnershipDeathTest, ManagerOutsideASharedPointerStops)
{
    auto platform = std::make_shared<scripted::Platform>();
    // Comes before the manager, because constructing a PhotoLibraryState asks the installed
    // platform for its status.
    scripted::Installed installed(platform);
    EXPECT_DEATH(
        {
            Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState> manager;
            manager.fetchPhotoLibrary(false);
        },
        "std::make_shared");
}

TEST(ManagerOwnershipDeathTest, NullChangeStops)
{
    auto platform = std::make_shared<scripted::Platform>();
    scripted::Installed installed(platform);
    auto manager = std::make_shared<Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState>>();
    EXPECT_DEATH(manager->photoLibraryDidChange(nullptr), "needs its change");
}

} // namespace
