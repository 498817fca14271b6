/*
 * The fixture fills an in-memory platform with collections and assets, and a manager that logs its
 * own state writes runs on top of it. Platform, collection results and manager share one recorder,
 * which is what puts their entries into a single order.
 */
#pragma once

// A manager over a scripted library: eight smart albums of one collection each, then five user albums
// U0..U4, so the user albums' section starts at list position 8. Every platform call and every write to
// the manager's state is recorded, in order, in one list.

#include "Fotavia/Fotavia.hpp"
#include "ScriptedPhotos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fixture {

using Fotavia::Album;
using Fotavia::PhotoLibrary;
using Fotavia::PhotoLibraryManager;
using Fotavia::PhotoLibraryState;

class RecordingManager : public PhotoLibraryManager<PhotoLibraryState> {
public:
    explicit RecordingManager(std::shared_ptr<scripted::Recorder> recorder) : recorder_(std::move(recorder)) {}

    // The body runs inside the base class's own modification, between a copy of the state and a
    // comparison with it. Only values that really differ are recorded: setting loading to true
    // when it is already true leaves no entry. Several changes made by one body appear as status,
    // loading, library, whatever order the body wrote them in.
    void modifyPhotoLibraryState(const std::function<void(PhotoLibraryState&)>& body) override
    {
        PhotoLibraryManager::modifyPhotoLibraryState([&](PhotoLibraryState& state) {
            const auto before = state;
            body(state);
            if (state.authorizationStatus != before.authorizationStatus) {
                recorder_->record("write status=" +
                                  std::to_string(static_cast<std::int64_t>(state.authorizationStatus)));
            }
            if (state.isLoading != before.isLoading) {
                recorder_->record(std::string("write loading=") + (state.isLoading ? "1" : "0"));
            }
            if (!(state.photoLibrary == before.photoLibrary)) {
                recorder_->record("write library");
            }
        });
    }

private:
    std::shared_ptr<scripted::Recorder> recorder_;
};

// The order matters: it is the order of the sections and of the ids withSmart() expects, so S209
// comes first and S201 last before the user albums.
inline const std::vector<std::int64_t> smartSubtypes = {209, 202, 203, 208, 204, 210, 211, 201};

class ManagerTest : public ::testing::Test {
protected:
    using CollectionResult = scripted::Result<PHAssetCollection>;

    ManagerTest()
    {
        for (std::size_t i = 0; i < smartSubtypes.size(); ++i) {
            auto name = "S" + std::to_string(smartSubtypes[i]);
            // The same result object goes into the platform's table and into sections, so a test
            // can reach what the manager was given by its position: sections[0] holds S209 and
            // sections[8] the user albums.
            sections.push_back(collections("section" + std::to_string(i), {name}));
            platform->collections[{2, smartSubtypes[i]}] = sections.back();
        }
        sections.push_back(collections("user", {"U0", "U1", "U2", "U3", "U4"}));
        platform->collections[{1, INT64_MAX}] = sections.back();
        // Only these three collections get assets. U2 lists a2 before a0, the reverse of their
        // order in S209, so a mix-up of the two albums' order is visible.
        platform->assets["S209"] = assets({"a0", "a1", "a2"});
        platform->assets["U1"] = assets({"a1"});
        platform->assets["U2"] = assets({"a2", "a0"});
    }

    std::shared_ptr<CollectionResult> collections(const std::string& name, const std::vector<std::string>& ids)
    {
        std::vector<std::shared_ptr<PHAssetCollection>> list;
        for (const auto& id : ids) {
            list.push_back(scripted::collection(id, "title " + id));
        }
        return std::make_shared<CollectionResult>(name, list, recorder);
    }
    static std::shared_ptr<scripted::Assets> assets(const std::vector<std::string>& ids)
    {
        std::vector<std::shared_ptr<PHAsset>> list;
        for (const auto& id : ids) {
            list.push_back(scripted::asset(id));
        }
        return std::make_shared<scripted::Assets>(std::make_shared<const scripted::Assets::Objects>(list), 0, 0,
                                                  PHFetchQuery{});
    }

    // A manager that has fetched the library and subscribed; the record starts empty.
    std::shared_ptr<RecordingManager> fetchedManager()
    {
        auto manager = std::make_shared<RecordingManager>(recorder);
        manager->fetchPhotoLibrary(true);
        // The recorder is shared, so this also drops platform calls and anything a test recorded
        // before asking for the manager.
        recorder->clear();
        return manager;
    }

    static std::vector<std::string> albumIds(const RecordingManager& manager)
    {
        std::vector<std::string> ids;
        // A manager without a library gives an empty list, the same as a library without albums.
        if (auto library = manager.photoLibrary()) {
            for (const auto& album : library->albums) {
                ids.push_back(album.localIdentifier());
            }
        }
        return ids;
    }
    // Builds the expected list of album ids from the user part alone: {"U0"} gives the eight smart
    // ids followed by U0, nine in all.
    static std::vector<std::string> withSmart(std::vector<std::string> user)
    {
        std::vector<std::string> ids;
        for (auto subtype : smartSubtypes) {
            ids.push_back("S" + std::to_string(subtype));
        }
        ids.insert(ids.end(), user.begin(), user.end());
        return ids;
    }

    // Declared before installed and recorder, which are both initialised from it. All of them are
    // ready when the constructor body runs, since members are initialised first.
    std::shared_ptr<scripted::Platform> platform = std::make_shared<scripted::Platform>();
    scripted::Installed installed{platform};
    std::shared_ptr<scripted::Recorder> recorder = platform->recorder;
    std::vector<std::shared_ptr<CollectionResult>> sections;
};

} // namespace fixture
