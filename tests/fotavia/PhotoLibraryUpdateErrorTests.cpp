/*
 * Checks that converting an update error to the platform's error form keeps the domain, the code
 * and the album itself.
 */
#include "Fotavia/PhotoLibraryManager/PhotoLibraryUpdateError.hpp"

#include <gtest/gtest.h>

using namespace Fotavia;

namespace {

TEST(PhotoLibraryUpdateError, PlatformErrorFormCarriesTheAlbum)
{
    Album album(AlbumData("L1", "Trip", {}));
    PhotoLibraryUpdateError error(PhotoLibraryUpdateError::incompatibleSource{album});
    auto nsError = error.asNSError();
    EXPECT_EQ(nsError->domain(), "Fotavia.PhotoLibraryUpdateError");
    EXPECT_EQ(nsError->code(), 0);
    ASSERT_EQ(nsError->userInfo().size(), 1u);
    // The pointer form of any_cast gives null for another stored type instead of throwing.
    const auto* carried = std::any_cast<Album>(&nsError->userInfo().at("album"));
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(*carried, album);
}

} // namespace
