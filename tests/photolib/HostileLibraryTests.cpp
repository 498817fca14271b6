/*
 * Damages photo libraries on disk in many ways and checks how the commands and a host program
 * answer. The fixture builds a library of two assets beside a folder of unrelated files; a test
 * then alters the library behind the store's back and runs commands in process, with their output
 * captured. One table-driven test takes each kind of damage through the same sequence of commands
 * on one library. Two more rebuild a lost store, from the originals alone and from a backup. Loss
 * is judged by file contents, not names, because damage and repair may move files.
 */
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
    // An unreadable file gives an empty string rather than an error.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every item under `root`, never through a link: "f:<bytes>", "d", or "l:<target>".
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    // Keyed by name, so two walks compare equal whatever order the directories were read in, and a
    // file that is added, removed, changed or replaced by a folder shows up as a difference.
    std::map<std::string, std::string> items;
    std::error_code ec;
    // Errors end the walk instead of throwing, so a root that does not exist gives an empty map.
    // The iterator does not enter linked folders by default.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Must be symlink_status: the plain status follows a link, which would then be recorded as
        // the file or folder it points at.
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
    // A multiset, so two files with equal bytes count as two. Names are dropped, which lets an
    // original be found again after it has moved.
    std::multiset<std::string> found;
    for (const auto& [name, item] : treeOf(root)) {
        if (item.rfind("f:", 0) == 0) {
            found.insert(item.substr(2));
        }
    }
    return found;
}

// The defaults describe a library that did not open, which is what hostFetch returns early in that
// case.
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
    // The first asset is found by its identifier, so the order of the fetch does not matter. If it
    // is absent no picture is requested and imageOfFirst stays false.
    assets->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) {
        if (a->localIdentifier() == firstId) {
            first = a;
        }
    });
    if (first) {
        auto options = std::make_shared<PHImageRequestOptions>();
        // The handler writes to a local by reference and the result is returned right after the
        // request, so the request must have finished by then.
        options->setSynchronous(true);
        options->setDeliveryMode(PHImageRequestOptionsDeliveryMode::highQualityFormat);
        auto manager = std::make_shared<PHCachingImageManager>();
        manager->requestImageForAsset(first, {16, 16}, PHImageContentMode::aspectFit, options,
                                      [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo>) {
                                          // A handler called without an image counts as no
                                          // picture.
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
// As this is not 0, such a row also skips the second add, which runs only where the first is
// expected to succeed.
constexpr int kEither = -1; // the status depends on a random bucket: only the files are checked

// One kind of damage and the answers expected after it. All answers of a row come from the same
// library in turn, so a later one must allow for what the earlier commands did.
struct Row {
    const char* name;
    // Changes the library; `outside` holds files that are not the library's. Answers the contents of originals
    // that must survive everything (the added ones, wherever the change moved them).
    std::function<void(const fs::path& lib, const fs::path& outside, const std::vector<std::string>& ids)> harm;
    // The fields are not in running order: list, check, repair and the host come first, then add,
    // rm with purge, and recover.
    Answer list, add, rm, check, repair; // rm: what rm and then purge answer
    Host host;
    // Set where the damage is a removed permission, which does not hold root back.
    bool needsOrdinaryUser = false;
    // `recover`, run last: only an emptied or damaged store is rebuilt; a whole one is never replaced.
    Answer recover = {1, "is whole"};
};

// The table test and the rebuild test call TearDown and SetUp again for each case, so both must
// work more than once on the same object.
class HostileLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two folders are siblings, so a stored path needs just two steps up from originals to
        // leave the library and reach outside.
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
            // Each output line starts with the identifier, ended by two spaces. The ids keep the
            // order of the lines, and later steps take ids_[0] to be a.jpg.
            ids_.push_back(line.substr(0, line.find("  ")));
        }
        ASSERT_EQ(ids_.size(), 2u);
        // Taken from the library's own copies before any damage; every later check for a lost
        // original compares with this.
        originals_ = contentsUnder(lib_ / "originals");
        ASSERT_EQ(originals_.size(), 2u);
    }

    void TearDown() override
    {
        // A row may have taken write permission away; the scratch folder must go all the same.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder_.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // is_directory follows links, so the second test keeps the permissions of a link's
            // target from being changed.
            if (it->is_directory() && !it->is_symlink()) {
                // A failure here does not stop the walk, because increment resets the error code
                // before the loop tests it.
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        // Named directly, so that the library folder gets its permissions back even if the walk
        // ended early.
        fs::permissions(lib_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    Outcome run(std::vector<std::string> args)
    {
        // args is a copy, so the caller's list does not gain the option. Every command of these
        // tests thus works on the scratch library.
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

    // Writes a path straight into the store, past the library's own code, to plant rows such as
    // the climbing ones below.
    void setOriginal(const std::string& id, const std::string& stored)
    {
        auto db = valueOf(SqliteDatabase::open((lib_ / "library.sqlite").string(), false));
        // Declared after the database, so it is destroyed first, while its connection is still
        // open.
        auto st = valueOf(db.prepare("UPDATE assets SET original = ? WHERE identifier = ?"));
        valueOf(st.bind(1, stored).bind(2, id).run());
    }

    ScratchFolder folder_;
    fs::path lib_;
    fs::path outside_;
    std::vector<std::string> ids_;
    // Contents rather than paths, since some damage moves the originals.
    std::multiset<std::string> originals_;
};

TEST_F(HostileLibrary, NoCommandReachesOutsideOrLosesAnOriginal)
{
    const bool root = ::geteuid() == 0;
    const Host none{false, 0, false};
    const Host whole{true, 2, true};
    // The host answers for undamaged files: both assets and a picture. In noPicture the store can
    // still be read and counts two assets, but the first one's original cannot be used.
    const Host noPicture{true, 2, false};
    const Answer damaged{1, "damaged"};
    const Answer emptied{1, "holds no library"};
    const Answer newer{1, "newer version"};
    // Only part of the path, since the full one depends on the scratch folder.
    const Answer staging{1, "/staging"};
    const Answer listed{0, ""};
    const Answer added{0, ""};
    // Two, although add and rm run before recover: in the rows that expect this both are refused,
    // so the originals are still the first two.
    const Answer rebuilt{0, "rebuilt the library from 2 originals"};

    const std::vector<Row> rows = {
        {"emptied database",
         [&](const fs::path& lib, const fs::path&, const auto&) { fs::resize_file(lib / "library.sqlite", 0); },
         emptied, emptied, emptied, emptied, emptied, none, false, rebuilt},
        {"damaged pages",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             std::int64_t page = 0;
             std::int64_t size = 0;
             {
                 // The inner scope closes the database before its file is overwritten by hand.
                 auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
                 // The root page of the assets table is looked up rather than assumed, since its
                 // number depends on how the schema was created.
                 auto st = valueOf(db.prepare("SELECT rootpage, (SELECT page_size FROM pragma_page_size()) "
                                              "FROM sqlite_master WHERE name = 'assets'"));
                 ASSERT_TRUE(valueOf(st.step()));
                 page = st.columnInt(0);
                 size = st.columnInt(1);
             }
             // Opened for reading as well as writing, because writing alone would empty the file.
             std::fstream file(lib / "library.sqlite", std::ios::in | std::ios::out | std::ios::binary);
             // SQLite numbers pages from 1: page 3 of 4096 bytes starts at 8192. Page 1 holds the
             // file header and the schema table, so the header stays whole and the damage lies in
             // the table's own page.
             file.seekp((page - 1) * size);
             const std::string garbage(static_cast<std::size_t>(size), '\x5a');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         damaged, damaged, damaged, damaged, damaged, none, false, rebuilt},
        {"future schema",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
             // Recover must refuse this one as well: the data is not damaged, so rebuilding would
             // throw away a good store.
             valueOf(db.exec("PRAGMA user_version = 99"));
         },
         newer, newer, newer, newer, newer, none, false, newer},
        {"a link at staging",
         [&](const fs::path& lib, const fs::path& outside, const auto&) {
             // The folder has to go first, as a link cannot be created over an existing name. The
             // target holds subfolders with pictures, so clearing staging through the link would
             // delete them.
             fs::remove_all(lib / "staging");
             fs::create_directory_symlink(outside / "photos", lib / "staging");
         },
         staging, staging, staging, staging, staging, none},
        {"a link at originals",
         [&](const fs::path& lib, const fs::path& outside, const auto&) {
             // The originals are moved, not copied, so the link leads to their only copies. The
             // loss check still finds them because it also looks under outside.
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
             // A bucket is named after the first two characters of the identifier. The new
             // picture's identifier is not known beforehand and may fall into this same bucket, so
             // the outcome of add is left open.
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
             // Holds the bucket folder; the file itself is found by the prefix test below.
             const fs::path original = lib / "originals" / ids[0].substr(0, 2);
             for (const auto& file : fs::directory_iterator(original)) {
                 // The first 36 characters are the UUID. The identifier goes on after it, as in
                 // "/L0/001", and the file name goes on with an extension.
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
             // Looks like a file left by an unfinished add: it carries the first asset's UUID but
             // other bytes, so it would show if it were written anywhere outside.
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
             // Takes write permission from the library folder alone; the files and folders below
             // keep theirs. Reading still works, so list, check and the host answer as usual.
             fs::permissions(lib, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         listed,
         {1, "read-only library"},
         {1, "read-only library"},
         {0, ""},
         {1, "read-only library"},
         whole,
         true,
         {1, "read-only library"}},
        {"read-only buckets",
         [&](const fs::path& lib, const fs::path&, const auto&) {
             // Every bucket there can be, so that the new original's is one of them.
             for (int i = 0; i < 256; ++i) {
                 // Builds the names 00 to FF: i = 167 gives digits 10 and 7, so "A7".
                 static constexpr char kHex[] = "0123456789ABCDEF";
                 const fs::path bucket = lib / "originals" / std::string{kHex[i >> 4], kHex[i & 15]};
                 fs::create_directories(bucket);
                 // Without write permission on the folder no file can be added or removed in it,
                 // but those already there can still be read.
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
        // Made a std::string so that == compares text; comparing the char pointers would compare
        // addresses.
        const std::string name = row.name;
        if (name == "a row with an absolute path") {
            // The row now names an existing file of the user's, which purge must not delete as if
            // it were the asset's original.
            return [&] { setOriginal(ids_[0], (outside_ / "notes.txt").string()); };
        }
        if (name == "a row climbing out") {
            // Begins inside originals, but from the library folder it resolves to
            // outside/notes.txt. Looking only at how the path starts would not catch it.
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
        // The fixture's members are captured by reference and read when the closure runs, after
        // SetUp has filled ids_ for this row.
        return [&, row] { row.harm(lib_, outside_, ids_); };
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsOrdinaryUser && root) {
            continue; // root passes every permission check
        }
        // Each row gets a new library. TearDown comes first because remove_all cannot empty
        // folders without write permission, and ids_ is cleared because SetUp appends to it and
        // then expects exactly two.
        TearDown();
        fs::remove_all(folder_.path());
        fs::create_directories(folder_.path());
        ids_.clear();
        SetUp();
        harmOf(row)();
        // Taken after the damage, because some rows move originals to this side; from here on
        // nothing may differ.
        const auto outsideBefore = treeOf(outside_);
        const fs::path extra = folder_.path() / "c.jpg";
        // Lies in the scratch folder itself, beside both trees, so it is part of neither
        // comparison.
        writePicture(extra, 8, 8, 3);

        const auto afterEach = [&](const char* step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(treeOf(outside_), outsideBefore) << "a file outside the library changed";
            // An original counts as kept when its bytes are in either tree. Links are not
            // followed, so a link left in place of a lost file does not pass for it.
            auto kept = contentsUnder(lib_);
            kept.merge(contentsUnder(outside_));
            for (const auto& original : originals_) {
                EXPECT_TRUE(kept.count(original)) << "an original was deleted";
            }
        };
        // Checks the status, the expected text on either stream, and then the files, so that even
        // a refused command is held to changing nothing outside.
        const auto expect = [&](const char* step, const Outcome& got, const Answer& want) {
            SCOPED_TRACE(step);
            if (want.status != kEither) {
                EXPECT_EQ(got.status, want.status) << got.out << got.err;
            }
            EXPECT_NE((got.out + got.err).find(want.says), std::string::npos) << got.out << got.err;
            afterEach(step);
        };
        // The commands run on one library without a reset, so each meets what the one before left.
        // Here rows that point outside are repaired before rm and purge are tried on them.
        expect("list", run({"list"}), row.list);
        expect("check", run({"check"}), row.check);
        expect("check --repair", run({"check", "--repair"}), row.repair);
        {
            SCOPED_TRACE("host");
            // Opening may do work of its own, such as sweeping staging, so the files are checked
            // after it too.
            const Host host = hostFetch(lib_, ids_[0]);
            EXPECT_EQ(host.opened, row.host.opened);
            EXPECT_EQ(host.assets, row.host.assets);
            EXPECT_EQ(host.imageOfFirst, row.host.imageOfFirst);
            afterEach("host");
        }
        expect("add", run({"add", extra.string()}), row.add);
        if (row.add.status == 0) {
            // Usually the picture first added. Where the original was replaced by a link, it is
            // the moved file itself, so the add reads the same file the link points at.
            const std::string copy = row.name == std::string("a link at an original")
                                         ? (outside_ / "kept-original.jpg").string()
                                         : (folder_.path() / "a.jpg").string();
            // The first asset's bytes again: only "already in the library" when its original is really there.
            auto again = run({"add", copy});
            EXPECT_EQ(again.status, 0) << again.err;
            afterEach("add again");
        }
        // rm moves the asset to Recently Deleted and touches no file; purge then deletes it for good, and
        // meets whatever stands where its original should be.
        const auto removed = run({"rm", ids_[0]});
        // row.rm describes the last step reached: purge's answer if rm succeeds, otherwise rm's
        // own refusal.
        if (removed.status == 0) {
            EXPECT_NE(removed.out.find("moved to Recently Deleted: " + ids_[0]), std::string::npos) << removed.out;
            afterEach("rm");
            expect("rm, then purge", run({"purge"}), row.rm);
        } else {
            expect("rm", removed, row.rm);
        }
        // Last, because a successful recover replaces the store and so would undo the damage the
        // other commands are meant to meet.
        expect("recover", run({"recover"}), row.recover);
        if (row.recover.status == 0) {
            auto listedAfter = run({"list", "--json"});
            EXPECT_EQ(listedAfter.status, 0) << listedAfter.err;
            // The rebuilt store must use the old identifiers again, not give the originals new
            // ones.
            for (const auto& id : ids_) {
                EXPECT_NE(listedAfter.out.find(id), std::string::npos) << listedAfter.out;
            }
        }
    }
}

// What a store says of each asset that its originals can tell again: identifier -> "type size hash w h date".
std::map<std::string, std::string> assetFacts(const fs::path& lib)
{
    // Opened read-only, so that looking at the store cannot change what is compared later.
    auto db = valueOf(SqliteDatabase::openReadOnly((lib / "library.sqlite").string(), false));
    // The date is printed with nine decimals so that it can be compared as text. The stored path
    // is included, so an original that ends up in another place is a difference too.
    auto st = valueOf(db.prepare("SELECT identifier, media_type, content_size, content_hash, content_hash_kind, "
                                 "width, height, printf('%.9f', creation_date), original FROM assets"));
    std::map<std::string, std::string> facts;
    while (valueOf(st.step())) {
        std::string line;
        // Columns 1 to 8 make up the line and column 0 is the key; the bound must change with the
        // SELECT list.
        for (int column = 1; column < 9; ++column) {
            line += st.columnText(column) + " ";
        }
        facts[st.columnText(0)] = line;
    }
    return facts;
}

TEST_F(HostileLibrary, RecoverRebuildsTheStoreFromTheOriginals)
{
    // A map, so the cases run in order of name, not as listed. Each starts from a new library and
    // none depends on another.
    const std::map<std::string, std::function<void(const fs::path&)>> harms = {
        {"emptied", [](const fs::path& store) { fs::resize_file(store, 0); }},
        {"overwritten", [](const fs::path& store) { std::ofstream(store, std::ios::trunc) << "not a database"; }},
        {"deleted", [](const fs::path& store) { fs::remove(store); }},
        {"deleted, its log left",
         [](const fs::path& store) {
             // A log holding a commit not yet written into the file: read into a new store, it would damage it.
             const fs::path log = store.string() + "-wal";
             {
                 auto db = valueOf(SqliteDatabase::open(store.string(), false));
                 valueOf(db.exec("PRAGMA journal_mode = WAL"));
                 // Turns off automatic checkpoints, so the commit below stays in the log.
                 valueOf(db.exec("PRAGMA wal_autocheckpoint = 0"));
                 // Changes every row visibly: if the old log were applied to the new store, the
                 // comparison of facts would fail.
                 valueOf(db.exec("UPDATE assets SET width = width + 1, original = 'x'"));
                 // Copied while the connection is open, since closing the last one writes the log
                 // into the store and deletes it. The other name keeps SQLite from taking the copy
                 // for a log.
                 fs::copy_file(log, store.string() + ".log");
             }
             fs::remove(store);
             fs::remove(store.string() + "-shm");
             // Put in place only after the store is gone, leaving a log with no file it belongs
             // to.
             fs::rename(store.string() + ".log", log);
         }},
    };
    for (const auto& [name, harm] : harms) {
        SCOPED_TRACE(name);
        TearDown();
        fs::remove_all(folder_.path());
        fs::create_directories(folder_.path());
        ids_.clear();
        SetUp();
        // Read before the damage; the rebuilt store has to give exactly the same map.
        const auto before = assetFacts(lib_);
        ASSERT_EQ(before.size(), 2u);
        harm(lib_ / "library.sqlite");

        // What a recover interrupted half way left: its new store, not yet in place.
        std::ofstream(lib_ / "library.sqlite.recovering-20260101T000000Z") << "half a store";
        // The journal of the unfinished store is a separate file, so both must be cleared away.
        std::ofstream(lib_ / "library.sqlite.recovering-20260101T000000Z-journal") << "its journal";

        auto recovered = run({"recover"});
        ASSERT_EQ(recovered.status, 0) << recovered.out << recovered.err;
        EXPECT_FALSE(fs::exists(lib_ / "library.sqlite.recovering-20260101T000000Z"));
        EXPECT_FALSE(fs::exists(lib_ / "library.sqlite.recovering-20260101T000000Z-journal"));
        EXPECT_EQ(assetFacts(lib_), before) << "the same assets, with the same sizes, hashes and dates";
        // Rebuilding may read the originals but must not alter, add or remove any.
        EXPECT_EQ(contentsUnder(lib_ / "originals"), originals_);
        std::size_t kept = 0;
        std::size_t keptLogs = 0;
        for (const auto& entry : fs::directory_iterator(lib_)) {
            const std::string file = entry.path().filename().string();
            const bool log = file.ends_with("-wal");
            // Counts the set-aside files, logs apart from stores. A "-shm" file is left out, as it
            // is only an index that SQLite can make again.
            if (file.rfind("library.sqlite.damaged-", 0) == 0 && !file.ends_with("-shm")) {
                (log ? keptLogs : kept) += 1;
            }
        }
        // Matches both cases whose name begins with "deleted": no old store was there to keep, so
        // 0 is expected, and 1 otherwise.
        const bool fileGone = name.rfind("deleted", 0) == 0;
        EXPECT_EQ(kept, fileGone ? 0u : 1u) << "the old file is kept beside the new one";
        if (name == "deleted, its log left") {
            EXPECT_EQ(keptLogs, 1u) << "the old log is kept, and never read into the new file";
        }

        auto checked = run({"check"});
        // The new store must agree with the files on disk, not just with the old facts.
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        const Host host = hostFetch(lib_, ids_[0]);
        EXPECT_EQ(host.assets, 2u);
        EXPECT_TRUE(host.imageOfFirst);
        // A whole store is never rebuilt: that would forget its albums.
        auto again = run({"recover"});
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find("is whole"), std::string::npos) << again.err;
    }
}

TEST_F(HostileLibrary, RecoverFromABackupKeepsAlbumsAndTakesInWhatCameLater)
{
    // The album and the favourite mark are kept in the store and not in the picture files, so only
    // the backup can bring them back.
    ASSERT_EQ(run({"album", "create", "Beach"}).status, 0);
    ASSERT_EQ(run({"album", "add", "Beach", ids_[1]}).status, 0);
    ASSERT_EQ(run({"favorite", ids_[0]}).status, 0);
    const fs::path backup = folder_.path() / "before.sqlite";
    ASSERT_EQ(run({"backup", backup.string()}).status, 0);
    // After the backup: a new picture, one an add left staged when it was killed, and a file that is no original.
    auto later = run({"add", writePicture(folder_.path() / "c.jpg", 8, 8, 3)});
    ASSERT_EQ(later.status, 0) << later.err;
    // The identifier is cut from the output in the same way as in SetUp.
    const std::string laterId = later.out.substr(0, later.out.find("  "));
    // A fixed UUID, so that the identifier and the final path of the staged picture are known in
    // advance.
    const std::string stagedUuid = "0A1B2C3D-0000-4000-8000-00000000C0DE";
    fs::create_directories(lib_ / "staging" / "killed");
    writePicture(lib_ / "staging" / "killed" / (stagedUuid + ".jpg"), 8, 8, 4);
    fs::create_directories(lib_ / "originals" / "ZZ");
    std::ofstream(lib_ / "originals" / "ZZ" / "notes.txt") << "not an original";
    // Emptied last, after the backup and the later add, so the store itself holds nothing to
    // recover from.
    fs::resize_file(lib_ / "library.sqlite", 0);

    auto recovered = run({"recover", "--from-backup", backup.string()});
    // A skipped file gives status 1 even though the recovery itself was carried out, as the checks
    // below show.
    EXPECT_EQ(recovered.status, 1) << "a file was skipped: " << recovered.out << recovered.err;
    EXPECT_NE(recovered.out.find("skipped: " + (lib_ / "originals" / "ZZ" / "notes.txt").string()), std::string::npos)
        << recovered.out;
    // The two assets of the backup, then the later picture and the staged one: 2 + 2 = 4, the
    // number of facts expected below.
    EXPECT_NE(recovered.err.find("restored 2 assets"), std::string::npos) << recovered.err;
    EXPECT_NE(recovered.err.find("added 2 originals"), std::string::npos) << recovered.err;
    // Skipped means left where it is, with its contents unchanged.
    EXPECT_EQ(readBytes(lib_ / "originals" / "ZZ" / "notes.txt"), "not an original");

    auto members = run({"list", "--album", "Beach"});
    EXPECT_EQ(members.status, 0) << members.err;
    EXPECT_NE(members.out.find(ids_[1]), std::string::npos) << members.out;
    auto favourite = run({"info", ids_[0], "--json"});
    EXPECT_NE(favourite.out.find("\"favorite\": true"), std::string::npos) << favourite.out;
    const auto facts = assetFacts(lib_);
    EXPECT_EQ(facts.size(), 4u);
    EXPECT_TRUE(facts.count(laterId));
    // The UUID in the staged file's name becomes the identifier, with the usual ending added.
    EXPECT_TRUE(facts.count(stagedUuid + "/L0/001"));
    // The staged picture has moved into the bucket named by the first two characters of its UUID.
    EXPECT_TRUE(fs::exists(lib_ / "originals" / "0A" / (stagedUuid + ".jpg")));

    // What cannot be restored changes nothing.
    const auto store = readBytes(lib_ / "library.sqlite");
    // Creates a file of no bytes, so one bad backup exists but is empty and the other is not there
    // at all.
    std::ofstream{folder_.path() / "empty.sqlite"}.close();
    for (const auto& bad : {folder_.path() / "empty.sqlite", folder_.path() / "absent.sqlite"}) {
        auto refused = run({"recover", "--from-backup", bad.string()});
        EXPECT_EQ(refused.status, 1) << refused.err;
        // The message must name the backup, since that and not the library is at fault.
        EXPECT_NE(refused.err.find(bad.string()), std::string::npos) << refused.err;
        EXPECT_EQ(readBytes(lib_ / "library.sqlite"), store);
    }
}

} // namespace
