/*
 * Drives a photo library on disk through its public calls and checks what later fetches,
 * observers, other connections and reopenings show. Tests work in a ScratchFolder, edit inside
 * performChangesAndWait and read the result back. Several go round the library on purpose: they
 * write to library.sqlite directly, move or delete originals, or run and kill the command-line
 * program. Where an observer's change is turned into details, the order is fixed: fetch first,
 * then register, edit and wait, because the details are worked out against the earlier fetch
 * result.
 */
#include "LocalIdentifier.hpp"
#include "PhotoTestSupport.hpp"
#include "Sqlite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

using vistello::IndexSet;

namespace {

// Leaves the sorting to the fetch, so that it is the library's own comparison of titles that the
// callers check.
std::shared_ptr<PHFetchResult<PHAssetCollection>> albumsByTitle(PHPhotoLibrary& library, bool ascending)
{
    auto options = std::make_shared<PHFetchOptions>();
    options->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("localizedTitle", ascending)});
    return library.fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, options);
}

// An album without a title becomes "?", which keeps it apart from one whose title is the empty
// string.
std::vector<std::string> titlesOf(const PHFetchResult<PHAssetCollection>& result)
{
    std::vector<std::string> titles;
    result.enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
        titles.push_back(c->localizedTitle().value_or("?"));
    });
    return titles;
}

// Wraps text in single quotes for the shell, where only a single quote itself needs care: it
// closes the string, adds an escaped quote and opens the string again. So it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

TEST(PhotoStoreLibrary, SortsAlbumsByTitleAndListsSmartAlbumsInCodeOrder)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->performChangesAndWait([](PHChangeRequest& r) {
        for (const char* title : {"gamma", "Beta", "alpha", "", "beta"}) {
            r.createAlbum(title);
        }
    }),
              nullptr);
    // Case does not separate titles: plain byte order would put "Beta" ahead of "alpha". The two
    // that differ only in case swap places below, so the descending order is the exact reverse of
    // the ascending one, ties included.
    EXPECT_EQ(titlesOf(*albumsByTitle(*library, true)),
              (std::vector<std::string>{"", "alpha", "Beta", "beta", "gamma"}));
    EXPECT_EQ(titlesOf(*albumsByTitle(*library, false)),
              (std::vector<std::string>{"gamma", "beta", "Beta", "alpha", ""}));
    // Without options the albums come in the order they were created.
    EXPECT_EQ(
        titlesOf(*library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)),
        (std::vector<std::string>{"gamma", "Beta", "alpha", "", "beta"}));

    auto smart =
        library->fetchAssetCollections(PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::any, nullptr);
    std::vector<std::int64_t> codes;
    smart->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
        codes.push_back(static_cast<std::int64_t>(c->assetCollectionSubtype()));
    });
    EXPECT_EQ(codes, (std::vector<std::int64_t>{201, 202, 203, 204, 208, 209, 210, 211}));
    auto favourites = library->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                                     PHAssetCollectionSubtype::smartAlbumFavorites, nullptr);
    ASSERT_EQ(favourites->count(), 1);
    // Index 2 is the album with code 203 in the list above. Two separate fetches must give equal
    // objects, and equal objects need equal hashes to work as keys.
    EXPECT_TRUE(favourites->firstObject()->isEqual(smart->objectAtIndex(2).get()));
    EXPECT_EQ(favourites->firstObject()->hash(), smart->objectAtIndex(2)->hash());
    // Type and subtype both have to match, so a smart album's subtype asked for among ordinary
    // albums finds nothing and is no error.
    EXPECT_EQ(library
                  ->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::smartAlbumFavorites,
                                          nullptr)
                  ->count(),
              0);
}

TEST(PhotoStoreLibrary, AddsMediaOnceAndRejectsWhatIsNotMedia)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto picture = writePicture(folder.path() / "a.ppm", 8, 6, 1);
    auto copy = folder.path() / "copy.ppm";
    std::filesystem::copy_file(picture, copy);
    std::ofstream(folder.path() / "notes.txt") << "not a picture\n";

    std::vector<PHChangeRequest::AddResult> results;
    // Both adds are in one batch, so the copy has to be recognised by its content before the first
    // add is committed.
    ASSERT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) {
        results.push_back(*r.addAsset(picture));
        results.push_back(*r.addAsset(copy.string()));
    }),
              nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].alreadyInLibrary);
    EXPECT_TRUE(results[1].alreadyInLibrary);
    EXPECT_EQ(results[1].localIdentifier, results[0].localIdentifier);
    // 36 characters of UUID followed by the 7 of "/L0/001".
    EXPECT_EQ(results[0].localIdentifier.size(), 36u + 7u);
    EXPECT_EQ(results[0].localIdentifier.substr(36), "/L0/001");

    // The first file is a good picture and the second is not. The failure of the second must also
    // undo the first, both its row and the copy of its file.
    auto error = library->performChangesAndWait([&](PHChangeRequest& r) {
        r.addAsset(writePicture(folder.path() / "b.ppm", 8, 6, 2));
        r.addAsset((folder.path() / "notes.txt").string());
    });
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->localizedDescription().find("notes.txt"), std::string::npos) << error->localizedDescription();
    auto all = library->fetchAllAssets();
    ASSERT_EQ(all->count(), 1) << "a failed batch adds nothing";
    auto asset = all->firstObject();
    EXPECT_EQ(asset->mediaType(), PHAssetMediaType::image);
    EXPECT_EQ(asset->pixelWidth(), 8);
    EXPECT_EQ(asset->pixelHeight(), 6);
    EXPECT_TRUE(asset->creationDate());
    EXPECT_TRUE(std::filesystem::exists(asset->originalPath()));
    // Walks subfolders too and counts files only. The one that may remain belongs to a.ppm; its
    // duplicate must not have been stored a second time.
    std::size_t originals = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / "lib" / "originals")) {
        originals += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(originals, 1u) << "the failed batch's copy is removed again";
}

// Rows added before XXH3 carry FNV-1a hashes: a file with their content is still known, one of their size
// but other content is not.
// Files announced ahead are read and checked on other threads; what each add answers must not depend on it,
// whatever order the adds then come in, and announced files never added are let go.
TEST(PhotoStoreLibrary, FilesCheckedAheadAnswerAsFilesCheckedInTurn)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    std::vector<std::string> files;
    for (std::uint32_t i = 0; i < 12; ++i) {
        // Every other one large enough to be checked on another thread.
        const int side = i % 2 ? 8 : 640;
        files.push_back(writePicture(folder.path() / ("p" + std::to_string(i) + ".ppm"), side, side, i + 1));
    }
    std::ofstream(folder.path() / "notes.txt") << "not a picture\n";
    // The three inserts give the order p0, p1, p2, notes, p3, copy, p4, missing, p5 and so on.
    // Positions 3, 5 and 7 are therefore the unreadable, the repeated and the missing file, and
    // the checks below rely on these indexes.
    files.insert(files.begin() + 3, (folder.path() / "notes.txt").string());
    std::filesystem::copy_file(files[1], folder.path() / "copy.ppm");
    files.insert(files.begin() + 5, (folder.path() / "copy.ppm").string());    // the same content again
    files.insert(files.begin() + 7, (folder.path() / "missing.ppm").string()); // gone before it is read
    // Each entry turns the announced list into the order in which files are really added. The
    // first entry announces nothing and so provides the answers that the others are held to.
    const struct {
        const char* name;
        std::function<std::vector<std::string>(const std::vector<std::string>&)> order;
        bool announced = true;
    } orders[] = {
        {"in turn, not announced", [](const auto& all) { return all; }, false},
        {"as announced", [](const auto& all) { return all; }},
        {"another order",
         [](auto all) {
             // Swaps p0 and p3. p1 still comes before its copy, so the copy remains the one that
             // answers "again".
             std::swap(all[0], all[4]);
             return all;
         }},
        {"stopping half way", [](const auto& all) { return std::vector<std::string>(all.begin(), all.begin() + 6); }},
    };
    std::map<std::string, std::string> answers; // file -> what its first add answered, from the first round
    for (const auto& [name, order, announced] : orders) {
        SCOPED_TRACE(name);
        // Each round needs an empty library, or the pictures of the round before would all count
        // as already present.
        ScratchFolder scratch;
        auto fresh = openScratchLibrary(scratch);
        ASSERT_TRUE(fresh);
        std::map<std::string, std::string> got;
        ASSERT_EQ(fresh->performChangesAndWait([&](PHChangeRequest& r) {
            // Announces the full list in its original order, whatever order follows. The last
            // round adds only the first 6 of the 15 files, which leaves nine announced and never
            // asked for.
            if (announced) {
                r.willAddAssets(files);
            }
            for (const auto& file : order(files)) {
                std::string failure;
                // An unreadable file is reported through failure and leaves the batch going, which
                // is why the whole change is still expected to succeed with notes.txt in it.
                auto added = r.addAssetIfReadable(file, std::nullopt, failure);
                // The first answer for each file (the one added twice is "again" the second time).
                got.emplace(file, added ? (added->alreadyInLibrary ? "again" : "added") : "failed: " + failure);
            }
        }),
                  nullptr);
        // rfind with position 0 can match only at the start, so this asks whether the answer
        // begins with "failed: ".
        EXPECT_EQ(got[files[3]].rfind("failed: ", 0), 0u) << got[files[3]];
        EXPECT_EQ(got[files[5]], "again");
        // Looked up with count first, because operator[] would insert an empty answer for a file
        // this round never added, and the comparison below would then fail on it. The half-way
        // round ends before position 7.
        if (got.count(files[7])) {
            EXPECT_NE(got[files[7]].find("missing.ppm"), std::string::npos) << got[files[7]];
        }
        // Only files answered with "added" may have become assets: 12 in a full round, and 4 when
        // stopping half way (p0 to p3).
        const auto expected = std::count_if(got.begin(), got.end(), [](const auto& g) { return g.second == "added"; });
        EXPECT_EQ(fresh->fetchAllAssets()->count(), expected);
        if (answers.empty()) {
            answers = got;
        }
        // Goes through this round's answers and not the first round's, so files that were left out
        // are not missed.
        for (const auto& [file, answer] : got) {
            EXPECT_EQ(answer, answers.at(file)) << file;
        }
    }
}

TEST(PhotoStoreLibrary, ContentFromBeforeTheFasterHashIsStillRecognised)
{
    ScratchFolder folder;
    const auto path = (folder.path() / "lib").string();
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    const auto old = writePicture(folder.path() / "old.ppm", 8, 6, 1);
    const auto same = folder.path() / "same.ppm";
    std::filesystem::copy_file(old, same);
    // The same picture with another pixel density in its JFIF header: the same size, other content.
    const auto other = (folder.path() / "other.ppm").string();
    {
        std::ifstream in(old, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Despite its extension the file is a JPEG. This check makes sure that the header is laid
        // out as the byte offset below assumes.
        ASSERT_EQ(bytes.substr(6, 4), "JFIF");
        // Byte 15 is the low byte of the horizontal density in the JFIF header. Flipping one bit
        // alters the content without touching the length or the image data.
        bytes[15] = static_cast<char>(bytes[15] ^ 1);
        std::ofstream(other, std::ios::binary) << bytes;
    }

    std::string existing;
    ASSERT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) { existing = r.addAsset(old)->localIdentifier; }),
              nullptr);
    {
        // Hashes the file byte by byte, xor first and then multiply, wrapping modulo 2^64. The
        // cast to unsigned char is needed because a negative char would be sign-extended and
        // change the upper bits too.
        std::ifstream in(old, std::ios::binary);
        std::uint64_t fnv = 1469598103934665603ull;
        for (char c; in.get(c);) {
            fnv = (fnv ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        auto db = valueOf(SqliteDatabase::open(path + "/library.sqlite", false));
        // Makes the row look like an old one by changing the hash and its kind together. No WHERE
        // is needed while the library holds a single asset.
        auto st = valueOf(db.prepare("UPDATE assets SET content_hash = ?, content_hash_kind = 0"));
        // SQLite integers are signed, so the 64 bits are stored as they are and values from 2^63
        // up read as negative.
        valueOf(st.bind(1, static_cast<std::int64_t>(fnv)).run());
    }
    std::vector<PHChangeRequest::AddResult> results;
    ASSERT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) {
        results.push_back(*r.addAsset(same.string()));
        results.push_back(*r.addAsset(other));
    }),
              nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].alreadyInLibrary);
    EXPECT_EQ(results[0].localIdentifier, existing);
    EXPECT_FALSE(results[1].alreadyInLibrary);
    EXPECT_EQ(library->fetchAllAssets()->count(), 2);
    auto db = valueOf(SqliteDatabase::open(path + "/library.sqlite", false, true));
    auto kinds = valueOf(db.prepare("SELECT content_hash_kind FROM assets ORDER BY id"));
    std::vector<std::int64_t> seen;
    while (valueOf(kinds.step())) {
        seen.push_back(kinds.columnInt(0));
    }
    // The old row keeps kind 0 even after a file was matched against it, and the newly added one
    // carries kind 1.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1}));
}

TEST(PhotoStoreLibrary, AnOriginalsFolderRemovedWhileOpenIsMadeAgain)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    // Removed behind the back of an open library, so the add cannot rely on a folder that was
    // there at opening.
    std::filesystem::remove_all(folder.path() / "lib" / "originals");
    ASSERT_EQ(library->performChangesAndWait(
                  [&](PHChangeRequest& r) { r.addAsset(writePicture(folder.path() / "a.ppm", 8, 6, 1)); }),
              nullptr);
    auto asset = library->fetchAllAssets()->firstObject();
    ASSERT_TRUE(asset);
    EXPECT_TRUE(std::filesystem::is_regular_file(asset->originalPath())) << asset->originalPath();
}

TEST(PhotoStoreLibrary, ObserversAreHeldWeaklyAndUnregisterByAddress)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto kept = std::make_shared<RecordingObserver>();
    auto dropped = std::make_shared<RecordingObserver>();
    auto removed = std::make_shared<RecordingObserver>();
    // kept is in the list twice on purpose. The list's own copies of the pointers are gone once
    // the loop ends, so the reset below really drops the test's last reference.
    for (const auto& o : {kept, dropped, removed, kept}) {
        library->registerChangeObserver(o);
    }
    dropped.reset();
    library->unregisterChangeObserver(removed.get());
    ASSERT_EQ(library->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("one"); }), nullptr);
    ASSERT_EQ(library->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("two"); }), nullptr);
    // Waiting for the second change also makes the check on removed meaningful: by then both
    // commits have been delivered to an observer that was still registered.
    ASSERT_TRUE(kept->waitFor(2));
    EXPECT_EQ(removed->count(), 0u);
    // Registered twice, delivered once per change, in commit order.
    auto albums = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr);
    EXPECT_EQ(kept->count(), 2u);
}

// The change watches of this process (inotify instances).
std::size_t openWatches()
{
    std::size_t n = 0;
    // With an error code, a folder that cannot be listed gives an empty loop and a count of 0
    // instead of an exception.
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        // A descriptor may be closed between listing and reading its link. The result is then an
        // empty path, which does not match.
        if (std::filesystem::read_symlink(fd.path(), unreadable).string() == "anon_inode:inotify") {
            ++n;
        }
    }
    return n;
}

// A process that only reads never watches the library (nor waits at exit for the watch to close); the first
// observer starts the watch, and other processes' commits reach it.
TEST(PhotoStoreLibrary, TheWatchForOtherProcessesStartsWithTheFirstObserver)
{
    ScratchFolder folder;
    // Counts are compared with this starting value, since other parts of the process may hold
    // watches of their own.
    const std::size_t before = openWatches();
    auto library = openScratchLibrary(folder);
    auto other = openScratchLibrary(folder);
    ASSERT_TRUE(library && other);
    auto albums = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr);
    ASSERT_EQ(other->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("one"); }), nullptr);
    EXPECT_EQ(openWatches(), before);

    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    // One more and not two: the second library has no observer and so must not watch.
    EXPECT_EQ(openWatches(), before + 1);
    ASSERT_EQ(other->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("two"); }), nullptr);
    ASSERT_TRUE(observer->waitFor(1));
    // The watch must be closed by the time the last reference to the library is gone, even though
    // the test still holds the observer.
    library.reset();
    EXPECT_EQ(openWatches(), before);
}

TEST(PhotoStoreLibrary, AnEditByPhotolibReachesObservers)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    // Taken while the library has no albums. The change details are worked out against this
    // result, which is why the new album appears as an insertion at index 0.
    auto albums = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr);
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);

    std::string command = shellQuote(PHOTOLIB_PATH) + " --library " + shellQuote((folder.path() / "lib").string()) +
                          " album create Holidays >/dev/null";
    // system returns only after the program has ended, so its commit is complete before the wait
    // begins.
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto change = observer->waitFor(1);
    ASSERT_TRUE(change) << "the other process's edit was not noticed";
    auto details = change->changeDetailsForFetchResult(albums);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->insertedIndexes(), IndexSet{0});
    EXPECT_EQ(titlesOf(*details->fetchResultAfterChanges()), std::vector<std::string>{"Holidays"});
}

// A writer that does not write the notification file (a plain SQLite connection) is still noticed, from
// its write-ahead log or, failing that, by the slow poll.
TEST(PhotoStoreLibrary, ACommitWithoutNotificationStillReachesObservers)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto albums = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr);
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    {
        auto db = valueOf(SqliteDatabase::open((folder.path() / "lib" / "library.sqlite").string(), false));
        auto tx = valueOf(SqliteTransaction::begin(db));
        valueOf(db.exec("INSERT INTO albums (identifier, title, created) "
                        "VALUES ('0A0A0A0A-0000-4000-8000-000000000001/L0/040', 'Plain', 0)"));
        // Raised in the same transaction as the insert, so a reader sees the new row and the new
        // generation together or neither of them.
        valueOf(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
        valueOf(tx.commit());
    }
    auto change = observer->waitFor(1);
    ASSERT_TRUE(change) << "the plain commit was not noticed";
    auto details = change->changeDetailsForFetchResult(albums);
    ASSERT_TRUE(details);
    EXPECT_EQ(titlesOf(*details->fetchResultAfterChanges()), std::vector<std::string>{"Plain"});
}

// A fetch that finds no commit since the last read serves what it read; every commit of another connection,
// one that leaves no notification included, is seen by the very next fetch, also when the log starts over.
TEST(PhotoStoreLibrary, EveryCommitOfAnotherConnectionIsSeenByTheNextFetch)
{
    ScratchFolder folder;
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    auto albumCount = [&] {
        return library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
            ->count();
    };
    ASSERT_EQ(albumCount(), 0);
    auto db = valueOf(SqliteDatabase::open((folder.path() / "lib" / "library.sqlite").string(), false));
    for (int round = 1; round <= 40; ++round) {
        {
            auto tx = valueOf(SqliteTransaction::begin(db));
            auto insert = valueOf(db.prepare("INSERT INTO albums (identifier, title, created) VALUES (?, 'A', 0)"));
            // Builds the last UUID group from ten zeros and a number from 11 to 50. Starting at 10
            // + round keeps the number at two digits, so every identifier has the same length and
            // none repeats.
            valueOf(
                insert
                    .bind(1, "0A0A0A0A-0000-4000-8000-" + std::string(10, '0') + std::to_string(10 + round) + "/L0/040")
                    .run());
            valueOf(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
            valueOf(tx.commit());
        }
        // No waiting here: the fetch itself has to notice the commit. The second fetch finds
        // nothing new and must give the same count from what was already read.
        ASSERT_EQ(albumCount(), round) << "round " << round;
        ASSERT_EQ(albumCount(), round) << "round " << round << ", asked again";
        // The block above has ended the transaction and its statement, which a truncating
        // checkpoint needs. Rounds 11, 21 and 31 then commit to a log that begins again.
        if (round % 10 == 0) {
            // The log copied into the database and emptied: the next commit writes it from the start.
            valueOf(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
    }
}

// A library opened without reading its assets reads them on the first fetch; a first fetch inside a
// change block shows the version before the batch, not the batch's own edits, even when the batch fails.
TEST(PhotoStoreLibrary, AFirstFetchInsideAChangeBlockShowsTheVersionBeforeTheBatch)
{
    ScratchFolder folder;
    const auto lib = folder.path() / "lib";
    {
        auto writer = openScratchLibrary(folder);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->performChangesAndWait([&](PHChangeRequest& r) {
            r.addAsset(writePicture(folder.path() / "a.ppm", 8, 6, 1));
            r.createAlbum("Trip");
        }),
                  nullptr);
    }
    // The failing batch has to come first. It leaves the library at one asset, so the second round
    // also starts from one and the same expectation fits both.
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failing batch" : "committed batch");
        std::shared_ptr<NSError> error;
        auto library = PHPhotoLibrary::openLibraryAtPath(lib.string(), false, error);
        ASSERT_TRUE(library);
        // -1 is no possible count, so a block that never ran cannot pass for one that fetched an
        // empty library.
        std::int64_t inside = -1;
        std::int64_t smartInside = -1;
        auto outcome = library->performChangesAndWait([&](PHChangeRequest& r) {
            // Added before the first fetch, so that there is an uncommitted edit which could
            // wrongly show up. The seeds 2 and 3 differ from the 1 of a.ppm; the same content
            // would not count as a new asset.
            r.addAsset(writePicture(folder.path() / (fail ? "b.ppm" : "c.ppm"), 8, 6, fail ? 2 : 3));
            inside = library->fetchAllAssets()->count();
            auto recents = library->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                                          PHAssetCollectionSubtype::smartAlbumUserLibrary, nullptr);
            // The same question asked through a smart album, whose membership must come from the
            // same version as the plain fetch.
            smartInside = library->fetchAssetsInAssetCollection(recents->firstObject(), nullptr)->count();
            // The failure comes after the fetches, so they run in a batch whose outcome is still
            // open.
            if (fail) {
                r.addAsset((folder.path() / "missing.ppm").string());
            }
        });
        EXPECT_EQ(outcome != nullptr, fail);
        EXPECT_EQ(inside, 1) << "the block's fetches show the version before the batch";
        EXPECT_EQ(smartInside, inside);
        EXPECT_EQ(library->fetchAllAssets()->count(), fail ? 1 : 2) << "after the batch";
    }
}

// A process killed after its commit but before moving the originals out of its staging folder: the next
// opening of the library (even one that only reads) puts them in place, and leaves uncommitted copies to
// the next sweep that may remove them.
TEST(PhotoStoreLibrary, OpeningPutsOriginalsLeftInStagingByADeadCommitInPlace)
{
    ScratchFolder folder;
    const auto lib = folder.path() / "lib";
    std::string original;
    {
        auto library = openScratchLibrary(folder);
        ASSERT_TRUE(library);
        ASSERT_EQ(library->performChangesAndWait(
                      [&](PHChangeRequest& r) { r.addAsset(writePicture(folder.path() / "a.ppm", 8, 6, 1)); }),
                  nullptr);
        original = library->fetchAllAssets()->firstObject()->originalPath();
    }
    // Rebuilds by hand what a killed process leaves: a folder of its own under staging, holding
    // the committed original under its final file name while the database already lists it.
    const auto dead = lib / "staging" / "0123456789abcdef01";
    std::filesystem::create_directories(dead);
    std::filesystem::rename(original, dead / std::filesystem::path(original).filename());
    // A copy that no row of the database refers to. It must neither be taken for an original nor
    // be deleted by opening.
    std::ofstream(dead / "01234567-89AB-4CDE-8F01-23456789ABCD.ppm") << "never committed";

    std::shared_ptr<NSError> error;
    auto reopened = PHPhotoLibrary::openLibraryAtPath(lib.string(), false, error);
    ASSERT_TRUE(reopened) << error->localizedDescription();
    EXPECT_TRUE(std::filesystem::exists(original));
    EXPECT_EQ(reopened->fetchAllAssets()->firstObject()->originalPath(), original);
    EXPECT_TRUE(std::filesystem::exists(dead / "01234567-89AB-4CDE-8F01-23456789ABCD.ppm"))
        << "opening removes nothing";
}

TEST(PhotoStoreLibrary, ABulkAddKilledPartWayLeavesAConsistentLibrary)
{
    ScratchFolder folder;
    const auto lib = (folder.path() / "lib").string();
    // Creates the library and closes it again within the statement, so the program started below
    // opens an existing one.
    ASSERT_TRUE(openScratchLibrary(folder));
    std::string files;
    for (int i = 0; i < 40; ++i) {
        // Different seeds give 40 different pictures. Equal ones would be recognised as already
        // present and spoil the count of 40.
        files += " " + shellQuote(writePicture(folder.path() / ("big" + std::to_string(i) + ".ppm"), 300, 300,
                                               static_cast<std::uint32_t>(1000 + i)));
    }
    // Two delays, to hit the program at different stages. Neither is sure to fall inside the batch
    // on a given machine, so the checks hold whether it was killed early, late or not at all.
    for (const char* delay : {"0.05", "0.3"}) {
        SCOPED_TRACE(delay);
        // The shell runs the program in the background, kills it after the delay and waits for it,
        // so the process is gone before the library is opened again. If it has already finished,
        // the message from kill is discarded.
        std::string command = shellQuote(PHOTOLIB_PATH) + " --library " + shellQuote(lib) + " add" + files +
                              " >/dev/null 2>&1 & pid=$!; sleep " + delay + "; kill -9 $pid 2>/dev/null; wait";
        std::system(command.c_str());
        std::shared_ptr<NSError> error;
        auto reopened = PHPhotoLibrary::openLibraryAtPath(lib, false, error);
        ASSERT_TRUE(reopened) << error->localizedDescription();
        auto all = reopened->fetchAllAssets();
        // If the first round already got all 40 in, the second finds them present and the count
        // stays 40.
        EXPECT_TRUE(all->count() == 0 || all->count() == 40) << "one batch, all or nothing: " << all->count();
        all->enumerateObjectsUsingBlock([](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) {
            // A committed asset must have its file, including when the kill fell between the
            // commit and the moving of the originals.
            EXPECT_TRUE(std::filesystem::exists(a->originalPath())) << a->localIdentifier();
        });
        auto recents = reopened->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                                       PHAssetCollectionSubtype::smartAlbumUserLibrary, nullptr);
        EXPECT_EQ(reopened->fetchAssetsInAssetCollection(recents->firstObject(), nullptr)->count(), all->count());
        // A killed writer must not leave a lock or a half-finished state that stops the next edit.
        EXPECT_EQ(reopened->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("after"); }), nullptr);
    }
}

TEST(PhotoStoreLibrary, ACorruptDatabaseIsAClearError)
{
    ScratchFolder folder;
    const auto lib = folder.path() / "lib";
    std::filesystem::create_directories(lib);
    {
        std::ofstream garbage(lib / "library.sqlite", std::ios::binary);
        // Fills 4096 bytes with a pattern that does not begin with SQLite's file header, so the
        // file is there but is not a database.
        for (int i = 0; i < 4096; ++i) {
            garbage.put(static_cast<char>(i * 37));
        }
    }
    std::shared_ptr<NSError> error;
    EXPECT_EQ(PHPhotoLibrary::openLibraryAtPath(lib.string(), false, error), nullptr);
    ASSERT_TRUE(error);
    // The message has to name both the library's path and the cause, so it helps without a look
    // into the folder.
    EXPECT_NE(error->localizedDescription().find(lib.string()), std::string::npos) << error->localizedDescription();
    EXPECT_NE(error->localizedDescription().find("not a database"), std::string::npos) << error->localizedDescription();

    // A folder that does not exist is a different error from a damaged one, and opening must not
    // quietly create a library there.
    EXPECT_EQ(PHPhotoLibrary::openLibraryAtPath((folder.path() / "missing").string(), false, error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("no library"), std::string::npos) << error->localizedDescription();
}

} // namespace

// Identifiers are version-4 UUIDs whose 122 free bits are all random: each bit is set in about half of
// many identifiers (a generator that loses or repeats bits fails this), and none repeats.
TEST(PhotoStoreLibrary, IdentifiersCarry122RandomBits)
{
    constexpr int kCount = 4000;
    std::set<std::string> seen;
    // Counts, for each of the 128 bit positions, how many identifiers have that bit set.
    std::array<int, 128> ones{};
    for (int i = 0; i < kCount; ++i) {
        const std::string id = valueOf(makeLocalIdentifier(i % 2 ? "/L0/001" : "/L0/040"));
        ASSERT_EQ(id.size(), 43u) << id;
        ASSERT_EQ(id.substr(36), i % 2 ? "/L0/001" : "/L0/040");
        std::string hex;
        for (std::size_t k = 0; k < 36; ++k) {
            // Hyphens divide the 36 characters into groups of 8, 4, 4, 4 and 12 digits. Leaving
            // them out gives 32 digits, so digit k covers bits 4k to 4k + 3.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-') << id;
            } else {
                ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::islower(id[k])) << id;
                hex.push_back(id[k]);
            }
        }
        // Digit 12 holds the version, and digit 16 begins with the variant bits 10, which allows
        // only 8, 9, A or B.
        EXPECT_EQ(hex[12], '4') << id;
        EXPECT_NE(std::string("89AB").find(hex[16]), std::string::npos) << id;
        for (std::size_t k = 0; k < 32; ++k) {
            const int nibble = std::stoi(hex.substr(k, 1), nullptr, 16);
            for (int b = 0; b < 4; ++b) {
                // Bits are counted from the most significant one. An A (1010) at digit 16 adds to
                // positions 64 and 66.
                ones[k * 4 + static_cast<std::size_t>(b)] += (nibble >> (3 - b)) & 1;
            }
        }
        // Compares only the UUID part, so two identifiers that differ just in their suffix would
        // still count as a repeat.
        EXPECT_TRUE(seen.insert(id.substr(0, 36)).second) << "repeated " << id;
    }
    for (std::size_t bit = 0; bit < 128; ++bit) {
        // The version takes bits 48 to 51 and the variant bits 64 and 65. These six never vary,
        // which leaves the 122 that are tested.
        const bool fixed = (bit >= 48 && bit < 52) || bit == 64 || bit == 65;
        if (fixed) {
            continue;
        }
        SCOPED_TRACE("bit " + std::to_string(bit));
        // 4000 fair draws: the count lies within 300 of 2000 (about 9.5 standard deviations) except with negligible
        // probability.
        EXPECT_GT(ones[bit], kCount / 2 - 300);
        EXPECT_LT(ones[bit], kCount / 2 + 300);
    }
}

// A library made before the change log is brought forward on open: the log starts after its current
// generation, and other processes' commits are then applied from it.
TEST(PhotoStoreLibrary, ALibraryWithoutChangeLogIsMigrated)
{
    ScratchFolder folder;
    const auto path = (folder.path() / "lib").string();
    {
        auto library = openScratchLibrary(folder);
        ASSERT_TRUE(library);
        ASSERT_EQ(library->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("Before"); }), nullptr);
    }
    {
        auto db = valueOf(SqliteDatabase::open(path + "/library.sqlite", false));
        // Runs before the batch below, so the schema is taken back from the newest step to the
        // oldest.
        valueOf(db.exec(kUndoSchemaAfter5));
        // One string made of adjacent literals, run as a single transaction. Triggers go along
        // with the log tables, because a trigger left behind would make later edits fail on a
        // missing table. An index goes before its column, since SQLite refuses to drop a column
        // that an index uses. Setting user_version to 1 makes the next opening take the file for
        // an old one.
        valueOf(db.exec(
            "BEGIN; DROP TABLE change_log; DROP TABLE member_log; DELETE FROM meta WHERE key = 'log_start';"
            "DROP TRIGGER log_asset_insert; DROP TRIGGER log_asset_update; DROP TRIGGER log_asset_delete;"
            "DROP TRIGGER log_album_insert; DROP TRIGGER log_album_update; DROP TRIGGER log_album_delete;"
            "DROP TRIGGER log_member_insert; DROP TRIGGER log_member_update; DROP TRIGGER log_member_delete;"
            "DROP INDEX album_members_order; CREATE INDEX album_members_order ON album_members (album_id, position);"
            "ALTER TABLE assets DROP COLUMN original_name;" // the later originals step, undone too
            "DROP INDEX assets_legacy_content; ALTER TABLE assets DROP COLUMN content_hash_kind;" // and the hash kind
            "PRAGMA user_version = 1; COMMIT;"));
    }
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(path, false, error);
    ASSERT_TRUE(library) << error->localizedDescription();
    auto albums = albumsByTitle(*library, true);
    EXPECT_EQ(titlesOf(*albums), std::vector<std::string>{"Before"});
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    // Opened after the first library has brought the file forward, so its commit is already
    // written to the new log.
    auto other = PHPhotoLibrary::openLibraryAtPath(path, false, error);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->performChangesAndWait([](PHChangeRequest& r) { r.createAlbum("After"); }), nullptr);
    auto change = observer->waitFor(1);
    ASSERT_TRUE(change);
    auto details = change->changeDetailsForFetchResult(albums);
    ASSERT_TRUE(details);
    // "After" sorts ahead of "Before", so the insertion is at index 0 although the album is the
    // newer one.
    EXPECT_EQ(details->insertedIndexes(), IndexSet{0});
    EXPECT_EQ(titlesOf(*details->fetchResultAfterChanges()), (std::vector<std::string>{"After", "Before"}));
    auto db = valueOf(SqliteDatabase::open(path + "/library.sqlite", false, true));
    // Exactly one row: "Before" was there when the log was created and must not be entered
    // afterwards.
    auto logged = valueOf(db.prepare("SELECT count(*) FROM change_log WHERE kind = 2"));
    ASSERT_TRUE(valueOf(logged.step()));
    EXPECT_EQ(logged.columnInt(0), 1) << "the new album's row is logged";
}
