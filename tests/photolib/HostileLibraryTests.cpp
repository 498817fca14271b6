#include "PhotoTestSupport.hpp"
#include "PhotolibCommand.hpp"
#include "Photos/PHCachingImageManager.hpp"
#include "Photos/PHImageRequestOptions.hpp"
#include "Sqlite.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

// Library folders a hostile hand (or a broken disk) changed under the store. For each: what every command and
// a host answer, and after each of them, that nothing outside the library changed and no original was lost.

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every item under `root`, never through a link: "f:<bytes>", "d", or "l:<target>".
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> items;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto status = it->symlink_status();
        const std::string name = fs::relative(it->path(), root).string();
        if (fs::is_symlink(status)) {
            items[name] = "l:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            items[name] = "d";
        } else {
            items[name] = "f:" + readBytes(it->path());
        }
    }
    return items;
}

// The contents of every regular file under `root` (never through a link).
std::multiset<std::string> contentsUnder(const fs::path& root)
{
    std::multiset<std::string> found;
    for (const auto& [name, item] : treeOf(root)) {
        if (item.rfind("f:", 0) == 0) {
            found.insert(item.substr(2));
        }
    }
    return found;
}

struct Host {
    bool opened = false;
    std::size_t assets = 0;
    bool imageOfFirst = false;
};

// What a host of the library sees: it opens (creating, as the default platform does), fetches every asset and
// asks for a picture of the first one added.
Host hostFetch(const fs::path& lib, const std::string& firstId)
{
    Host host;
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(lib.string(), true, error);
    if (!library) {
        return host;
    }
    host.opened = true;
    auto assets = library->fetchAllAssets();
    host.assets = static_cast<std::size_t>(assets->count());
    std::shared_ptr<PHAsset> first;
    assets->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) {
        if (a->localIdentifier() == firstId) {
            first = a;
        }
    });
    if (first) {
        auto options = std::make_shared<PHImageRequestOptions>();
        options->setSynchronous(true);
        options->setDeliveryMode(PHImageRequestOptionsDeliveryMode::highQualityFormat);
        auto manager = std::make_shared<PHCachingImageManager>();
        manager->requestImageForAsset(first, {16, 16}, PHImageContentMode::aspectFit, options,
                                      [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo>) {
                                          host.imageOfFirst = image != nullptr;
                                      });
    }
    return host;
}

// Expected answer of a command: its exit status and a part of what it prints (on stdout or stderr).
struct Answer {
    int status;
    std::string says;
};
constexpr int kEither = -1; // the status depends on a random bucket: only the files are checked

struct Row {
    const char* name;
    // Changes the library; `outside` holds files that are not the library's. Answers the contents of originals
    // that must survive everything (the added ones, wherever the change moved them).
    std::function<void(const fs::path& lib, const fs::path& outside, const std::vector<std::string>& ids)> harm;
    Answer list, add, rm, check, repair;
    Host host;
    bool needsOrdinaryUser = false;
};

class HostileLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib_ = folder_.path() / "lib";
        outside_ = folder_.path() / "outside";
        fs::create_directories(outside_ / "photos" / "2023");
        fs::create_directories(outside_ / "photos" / "2024");
        writePicture(outside_ / "photos" / "2023" / "beach.jpg", 8, 8, 7);
        writePicture(outside_ / "photos" / "2024" / "snow.jpg", 8, 8, 8);
        std::ofstream(outside_ / "notes.txt") << "a user's own file";
        ASSERT_EQ(run({"init"}).status, 0);
        auto added = run(
            {"add", writePicture(folder_.path() / "a.jpg", 8, 8, 1), writePicture(folder_.path() / "b.jpg", 8, 8, 2)});
        ASSERT_EQ(added.status, 0) << added.err;
        std::istringstream lines(added.out);
        for (std::string line; std::getline(lines, line);) {
            ids_.push_back(line.substr(0, line.find("  ")));
        }
        ASSERT_EQ(ids_.size(), 2u);
        originals_ = contentsUnder(lib_ / "originals");
        ASSERT_EQ(originals_.size(), 2u);
    }

    void TearDown() override
    {
        // A row may have taken write permission away; the scratch folder must go all the same.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder_.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory() && !it->is_symlink()) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::permissions(lib_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    Outcome run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--library", lib_.string()});
        std::ostringstream out, err;
        const int status = PhotolibCommand::run(args, out, err, false);
        return {status, out.str(), err.str()};
    }

    // The path of an added asset's original (by its identifier).
    fs::path originalOf(const std::string& id) const
    {
        for (const auto& bucket : fs::directory_iterator(lib_ / "originals")) {
            for (const auto& file : fs::directory_iterator(bucket.path())) {
                if (file.path().filename().string().rfind(id.substr(0, 36), 0) == 0) {
                    return file.path();
                }
            }
        }
        return {};
    }

    void setOriginal(const std::string& id, const std::string& stored)
    {
        auto db = valueOf(SqliteDatabase::open((lib_ / "library.sqlite").string(), false));
        auto st = valueOf(db.prepare("UPDATE assets SET original = ? WHERE identifier = ?"));
        valueOf(st.bind(1, stored).bind(2, id).run());
    }

    ScratchFolder folder_;
    fs::path lib_;
    fs::path outside_;
    std::vector<std::string> ids_;
    std::multiset<std::string> originals_;
};

TEST_F(HostileLibrary, NoCommandReachesOutsideOrLosesAnOriginal)
{
    const bool root = ::geteuid() == 0;
    const Host none{false, 0, false};
    const Host whole{true, 2, true};
    const Host noPicture{true, 2, false};
    const Answer damaged{1, "damaged"};
    const Answer emptied{1, "holds no library"};
    const Answer newer{1, "newer version"};
    const Answer staging{1, "/staging"};
    const Answer listed{0, ""};
    const Answer added{0, ""};

    const std::vector<Row> rows = {
        {"emptied database",
         [&](const fs::path& lib, const fs::path&, const auto&) { fs::resize_file(lib / "library.sqlite", 0); },
         emptied, emptied, emptied, emptied, emptied, none},
        {"damaged pages",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             std::int64_t page = 0;
             std::int64_t size = 0;
             {
                 auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
                 auto st = valueOf(db.prepare("SELECT rootpage, (SELECT page_size FROM pragma_page_size()) "
                                              "FROM sqlite_master WHERE name = 'assets'"));
                 ASSERT_TRUE(valueOf(st.step()));
                 page = st.columnInt(0);
                 size = st.columnInt(1);
             }
             std::fstream file(lib / "library.sqlite", std::ios::in | std::ios::out | std::ios::binary);
             file.seekp((page - 1) * size);
             const std::string garbage(static_cast<std::size_t>(size), '\x5a');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         damaged, damaged, damaged, damaged, damaged, none},
        {"future schema",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
             valueOf(db.exec("PRAGMA user_version = 99"));
         },
         newer, newer, newer, newer, newer, none},
        {"a link at staging",
         [&](const fs::path& lib, const fs::path& outside, const auto&) {
             fs::remove_all(lib / "staging");
             fs::create_directory_symlink(outside / "photos", lib / "staging");
         },
         staging, staging, staging, staging, staging, none},
        {"a link at originals",
         [&](const fs::path& lib, const fs::path& outside, const auto&) {
             fs::rename(lib / "originals", outside / "kept-originals");
             fs::create_directory_symlink(outside / "kept-originals", lib / "originals");
         },
         listed,
         {1, "symbolic link"},
         {1, "symbolic link"},
         {1, "link: "},
         {1, "link: "},
         noPicture},
        {"a link at a bucket",
         [&](const fs::path& lib, const fs::path& outside, const auto& ids) {
             const fs::path bucket = lib / "originals" / ids[0].substr(0, 2);
             fs::rename(bucket, outside / "kept-bucket");
             fs::create_directory_symlink(outside / "kept-bucket", bucket);
         },
         listed,
         {kEither, ""},
         {1, "symbolic link"},
         {1, "link: "},
         {1, "link: "},
         noPicture},
        {"a link at an original",
         [&](const fs::path& lib, const fs::path& outside, const auto& ids) {
             const fs::path original = lib / "originals" / ids[0].substr(0, 2);
             for (const auto& file : fs::directory_iterator(original)) {
                 if (file.path().filename().string().rfind(ids[0].substr(0, 36), 0) == 0) {
                     // The link points at a copy of the same bytes: an add of that copy must not take it for
                     // the original.
                     fs::rename(file.path(), outside / "kept-original.jpg");
                     fs::create_symlink(outside / "kept-original.jpg", file.path());
                 }
             }
         },
         listed,
         added,
         {1, "symbolic link"},
         {1, "link: "},
         {1, "link: "},
         noPicture},
        {"a row with an absolute path",
         [&](const fs::path&, const fs::path&, const auto&) {},
         listed,
         added,
         {0, "outside the library: left alone"},
         {1, "path outside the library"},
         {1, "recovered: "},
         noPicture},
        {"a row climbing out",
         [&](const fs::path&, const fs::path&, const auto&) {},
         listed,
         added,
         {0, "outside the library: left alone"},
         {1, "path outside the library"},
         {1, "recovered: "},
         noPicture},
        {"a planted staged file",
         [&](const fs::path& lib, const fs::path&, const auto& ids) {
             fs::create_directories(lib / "staging" / "deadbeef");
             std::ofstream(lib / "staging" / "deadbeef" / (ids[0].substr(0, 36) + ".jpg")) << "planted bytes";
         },
         listed,
         added,
         {0, "outside the library: left alone"},
         {1, "path outside the library"},
         {1, "path outside the library"},
         noPicture},
        {"a read-only folder",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             fs::permissions(lib, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         listed,
         {1, "read-only library"},
         {1, "read-only library"},
         {0, ""},
         {1, "read-only library"},
         whole,
         true},
        {"read-only buckets",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             // Every bucket there can be, so that the new original's is one of them.
             for (int i = 0; i < 256; ++i) {
                 static constexpr char kHex[] = "0123456789ABCDEF";
                 const fs::path bucket = lib / "originals" / std::string{kHex[i >> 4], kHex[i & 15]};
                 fs::create_directories(bucket);
                 fs::permissions(bucket, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                 fs::perm_options::remove);
             }
         },
         listed,
         {1, "cannot change"},
         {1, "cannot remove"},
         {0, ""},
         {0, ""},
         whole,
         true},
    };

    // Rows whose harm depends on the fixture's own paths.
    auto harmOf = [&](const Row& row) -> std::function<void()> {
        const std::string name = row.name;
        if (name == "a row with an absolute path") {
            return [&] { setOriginal(ids_[0], (outside_ / "notes.txt").string()); };
        }
        if (name == "a row climbing out") {
            return [&] { setOriginal(ids_[0], "originals/../../outside/notes.txt"); };
        }
        if (name == "a planted staged file") {
            return [&, row] {
                row.harm(lib_, outside_, ids_);
                // Its row names a place outside, in a folder that does not exist yet: the sweep at open would
                // create it and write the staged bytes there.
                setOriginal(ids_[0], "originals/../../outside/planted/" + ids_[0].substr(0, 36) + ".jpg");
            };
        }
        return [&, row] { row.harm(lib_, outside_, ids_); };
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsOrdinaryUser && root) {
            continue; // root passes every permission check
        }
        TearDown();
        fs::remove_all(folder_.path());
        fs::create_directories(folder_.path());
        ids_.clear();
        SetUp();
        harmOf(row)();
        const auto outsideBefore = treeOf(outside_);
        const fs::path extra = folder_.path() / "c.jpg";
        writePicture(extra, 8, 8, 3);

        const auto afterEach = [&](const char* step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(treeOf(outside_), outsideBefore) << "a file outside the library changed";
            auto kept = contentsUnder(lib_);
            kept.merge(contentsUnder(outside_));
            for (const auto& original : originals_) {
                EXPECT_TRUE(kept.count(original)) << "an original was deleted";
            }
        };
        const auto expect = [&](const char* step, const Outcome& got, const Answer& want) {
            SCOPED_TRACE(step);
            if (want.status != kEither) {
                EXPECT_EQ(got.status, want.status) << got.out << got.err;
            }
            EXPECT_NE((got.out + got.err).find(want.says), std::string::npos) << got.out << got.err;
            afterEach(step);
        };
        expect("list", run({"list"}), row.list);
        expect("check", run({"check"}), row.check);
        expect("check --repair", run({"check", "--repair"}), row.repair);
        {
            SCOPED_TRACE("host");
            const Host host = hostFetch(lib_, ids_[0]);
            EXPECT_EQ(host.opened, row.host.opened);
            EXPECT_EQ(host.assets, row.host.assets);
            EXPECT_EQ(host.imageOfFirst, row.host.imageOfFirst);
            afterEach("host");
        }
        expect("add", run({"add", extra.string()}), row.add);
        if (row.add.status == 0) {
            const std::string copy = row.name == std::string("a link at an original")
                                         ? (outside_ / "kept-original.jpg").string()
                                         : (folder_.path() / "a.jpg").string();
            // The first asset's bytes again: only "already in the library" when its original is really there.
            auto again = run({"add", copy});
            EXPECT_EQ(again.status, 0) << again.err;
            afterEach("add again");
        }
        expect("rm", run({"rm", ids_[0]}), row.rm);
    }
}

} // namespace
