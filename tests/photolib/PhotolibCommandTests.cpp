#include "PhotolibCommand.hpp"

#include "PhotoTestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome photolib(const ScratchFolder& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--library", (folder.path() / "lib").string()});
    std::ostringstream out, err;
    int status = PhotolibCommand::run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(Photolib, EditsTheLibraryOneChangeEach)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    auto a = writePicture(folder.path() / "a.ppm", 4, 4, 1);
    auto b = writePicture(folder.path() / "b.ppm", 4, 4, 2);
    auto added = photolib(folder, {"add", a, b, "--album", "Trip"});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string first = added.out.substr(0, 43);
    const std::string second = added.out.substr(added.out.find('\n') + 1, 43);

    auto again = photolib(folder, {"add", a});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("already in the library"), std::string::npos) << again.err;

    EXPECT_EQ(photolib(folder, {"album", "move", "Trip", second.substr(0, 8), "0"}).status, 0);
    EXPECT_EQ(photolib(folder, {"favorite", first}).status, 0);
    EXPECT_EQ(photolib(folder, {"album", "rename", "Trip", "Journey"}).status, 0);
    EXPECT_EQ(photolib(folder, {"access", "set", "org.example.app", "limited"}).status, 0);

    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath((folder.path() / "lib").string(), false, error);
    ASSERT_TRUE(library);
    auto album = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                     ->firstObject();
    ASSERT_TRUE(album);
    EXPECT_EQ(album->localizedTitle(), "Journey");
    EXPECT_EQ(identifiersOf(*library->fetchAssetsInAssetCollection(album, nullptr)),
              (std::vector<std::string>{second, first}));
    EXPECT_EQ(library->authorizationStatusForApplication("org.example.app"), PHAuthorizationStatus::limited);
    // init, add, add (nothing new), move, favourite, rename, access: one generation each.
    EXPECT_EQ(library->libraryVersion(), 6u);
    EXPECT_NE(photolib(folder, {"list", "--albums"}).out.find("Favorites  (1)"), std::string::npos);
}

TEST(Photolib, ReportsErrorsClearly)
{
    ScratchFolder folder;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Row before[] = {
        {"no command", {}, 2, "no command given"},
        {"unknown command", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {"no library yet", {"list"}, 1, "no library here"},
    };
    const Row after[] = {
        {"unknown asset", {"favorite", "XYZ"}, 1, "no asset XYZ"},
        {"unknown album", {"album", "delete", "Nope"}, 1, "no album Nope"},
        {"bad position", {"album", "move", "A", "B", "-1"}, 2, "POSITION must be a whole number"},
        {"bad status", {"access", "set", "app", "maybe"}, 2, "unknown status 'maybe'"},
        {"missing file", {"add", "/no/such/file.jpg"}, 1, "/no/such/file.jpg: no such file"},
        {"missing title", {"album", "create"}, 2, "usage: photolib album create TITLE"},
    };
    auto check = [&](const Row& row) {
        SCOPED_TRACE(row.name);
        auto outcome = photolib(folder, row.args);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_NE(outcome.err.find(row.message), std::string::npos) << outcome.err;
    };
    for (const auto& row : before) {
        check(row);
    }
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    for (const auto& row : after) {
        check(row);
    }
    auto help = photolib(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: photolib"), std::string::npos);
}

} // namespace
