/*
 * Checks the value types around the photo library: which statuses allow access, what a fresh state
 * contains, and how equality relates to hashing. Equal values must hash alike, while unequal ones
 * may collide, so the samples are grouped into classes of equal values and include one deliberate
 * collision. A platform is installed before a state is built, since its constructor reads the
 * status from there.
 */
#include "Fotavia/Extensions/PhotosUtils.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Fotavia/Models/PhotoLibraryState.hpp"
#include "Fotavia/Models/PhotoLibraryStateProtocol.hpp"
#include "HashChecks.hpp"
#include "ScriptedPhotos.hpp"
#include "Stamped.hpp"

#include <gtest/gtest.h>

using namespace Fotavia;

namespace {

static_assert(PhotoLibraryStateProtocol<PhotoLibraryState>);
static_assert(!PhotoLibraryStateProtocol<int>);

TEST(PhotoLibraryUtils, AllowsAccessOnlyWhenAuthorizedOrLimited)
{
    // Runs one past the highest status used here, so 5 shows that an unknown code gives no access.
    for (std::int64_t code = 0; code <= 5; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(allowsAccess(static_cast<PHAuthorizationStatus>(code)), code == 3 || code == 4);
    }
}

TEST(PhotoLibraryState, StartsWithThePlatformStatus)
{
    auto platform = std::make_shared<scripted::Platform>();
    platform->status = PHAuthorizationStatus::limited;
    scripted::Installed installed(platform);
    PhotoLibraryState state;
    EXPECT_FALSE(state.photoLibrary);
    EXPECT_FALSE(state.isLoading);
    EXPECT_EQ(state.authorizationStatus, PHAuthorizationStatus::limited);
    // Compared before the next line, whose own query would add a second "status 2".
    EXPECT_EQ(platform->recorder->calls(), std::vector<std::string>{"status 2"});
    EXPECT_EQ(readWriteAuthorizationStatus(), PHAuthorizationStatus::limited);
}

TEST(PhotoLibrary, EqualityAgainstHashing)
{
    auto platform = std::make_shared<scripted::Platform>();
    scripted::Installed installed(platform);
    auto recorder = std::make_shared<scripted::Recorder>();
    auto sections = PhotoLibrary::AlbumFetchResults{std::make_shared<scripted::Collections>()};
    auto change = std::make_shared<scripted::Change>(recorder);
    auto collection = scripted::collection("C");
    PhotoLibrary plain({Album(collection, std::make_shared<scripted::Assets>())}, sections);
    EXPECT_EQ(plain.lastPHChange(), nullptr);
    // Installs a platform of its own during the call and puts this test's platform back on return.
    auto withChange = stamped::library(plain, change);
    EXPECT_EQ(withChange.lastPHChange(), change);
    EXPECT_TRUE(withChange.albums == plain.albums);
    auto otherContents = withChange;
    // Same identifier "C" but another fetch result object, which makes the libraries unequal
    // although their hashes match.
    otherContents.albums = {Album(collection, std::make_shared<scripted::Assets>())};

    const std::vector<std::vector<PhotoLibrary>> libraries{
        {plain},
        {withChange, PhotoLibrary(withChange)},
        {otherContents},
    };
    EXPECT_TRUE(equalityClassesAgreeWithHash(libraries, [](const PhotoLibrary& l) { return l.hashValue(); }));
    EXPECT_EQ(withChange.hashValue(), otherContents.hashValue()); // the albums' identifiers alone are hashed

    PhotoLibraryState loading;
    loading.isLoading = true;
    PhotoLibraryState holding;
    holding.photoLibrary = plain;
    const std::vector<std::vector<PhotoLibraryState>> states{
        {PhotoLibraryState(), PhotoLibraryState()},
        {loading},
        {holding, PhotoLibraryState(holding)},
    };
    EXPECT_TRUE(equalityClassesAgreeWithHash(states, [](const PhotoLibraryState& s) { return s.hashValue(); }));
    EXPECT_NE(PhotoLibraryState().hashValue(), holding.hashValue());
}

} // namespace
