/*
 * Covers how failures are described, passed along and reported. An Error holds what went wrong and
 * turns into text or an NSError, Result carries either a value or such an Error through a chain of
 * steps, and reportFailure also leaves a note for the current thread. The last test follows this
 * into the file calls, where the NSError and the note must tell the same cause.
 */
#include "Foundation/NSFileManager.hpp"
#include "Foundation/Result.hpp"
#include "Foundation/UnnamedFile.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vistello::clearFailure;
using vistello::Error;
using vistello::notedFailure;
using vistello::reportFailure;
using vistello::Result;
using vistello::UnnamedFile;

namespace fs = std::filesystem;

namespace {

// The text is a front part, a colon and a reason. A context set by within() replaces the call and
// path as the front part, so "open" vanishes once "copying /a/b to /c" is given; a further context
// goes before the earlier one.
TEST(Result, DescribesWhatWasBeingDoneAndWhy)
{
    struct Row {
        const char* name;
        Error error;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"errno with context", Error::fromErrno(EACCES, "open", "/a/b").within("copying /a/b to /c"),
         "copying /a/b to /c: Permission denied"},
        {"errno without context names the call and path", Error::fromErrno(ENOENT, "open", "/x/y.mp3"),
         "open /x/y.mp3: No such file or directory"},
        {"library message without errno",
         Error::fromMessage("vips_image_new_from_file", "not a known format", "/p.jpg"),
         "vips_image_new_from_file /p.jpg: not a known format"},
        {"a library's words win over its errno value",
         [] {
             // The errno value stays in the error while the detail takes the place of its standard
             // text, so the description does not say "Invalid argument".
             Error e = Error::fromErrno(EINVAL, "setAttributes", "/f").within("setting attributes of /f");
             e.detail = "unsupported attribute Colour";
             return e;
         }(),
         "setting attributes of /f: unsupported attribute Colour"},
        {"only a reason", Error::fromMessage("", "the loader failed"), "the loader failed"},
        {"outer context goes in front",
         Error::fromErrno(EROFS, "openat", "/m").within("creating a file in /m").within("importing /s"),
         "importing /s: creating a file in /m: Read-only file system"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.error.describe(), row.expected);
    }
}

TEST(Result, BecomesThePlatformErrorObject)
{
    // The context shapes the description, while the path travels separately in userInfo, where
    // callers can read it without parsing text.
    auto posix = Error::fromErrno(EACCES, "open", "/a/b").within("opening /a/b").toNSError();
    EXPECT_EQ(posix->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(posix->code(), EACCES);
    EXPECT_EQ(posix->localizedDescription(), "opening /a/b: Permission denied");
    EXPECT_EQ(std::any_cast<std::string>(posix->userInfo().at(NSFilePathErrorKey)), "/a/b");

    auto message = Error::fromMessage("decode", "truncated").toNSError();
    EXPECT_NE(message->domain(), NSPOSIXErrorDomain); // no errno value to claim
    EXPECT_EQ(message->localizedDescription(), "decode: truncated");
    // No path was given, so the key must be absent and not present with an empty string.
    EXPECT_EQ(message->userInfo().count(NSFilePathErrorKey), 0u);
}

// A chain of steps, each recording that it ran, so that a test sees where a failure stopped the chain.
struct Chain {
    std::vector<std::string> ran;
    // Compared with the index in step() and with the value in check(). As step(1) yields 10,
    // failAt 1 stops the first step, 10 stops the check and 2 stops the last step; -1 matches none
    // of them.
    int failAt = -1;

    Result<int> step(int i)
    {
        // Recorded before the failure is decided, so the step that fails appears in the list too.
        ran.push_back("step " + std::to_string(i));
        if (i == failAt) {
            return Error::fromErrno(EIO, "step " + std::to_string(i));
        }
        return i * 10;
    }
    Result<void> check(int value)
    {
        ran.push_back("check " + std::to_string(value));
        return value == failAt ? Result<void>(Error::fromErrno(EINVAL, "check")) : Result<void>::success();
    }
    Result<std::string> run()
    {
        // The macro returns from run() with the error when the step fails; here it also declares
        // the variable, while the second use assigns to one that exists. The error passes from a
        // Result<int> into the Result<std::string> that run() returns.
        VISTELLO_ASSIGN_OR_RETURN(auto first, step(1));
        VISTELLO_TRY(check(first));
        int second = 0;
        VISTELLO_ASSIGN_OR_RETURN(second, step(2));
        // Reached only when all three calls succeed: 10 + 20 gives "30".
        return std::to_string(first + second);
    }
};

TEST(Result, PropagationStopsAtTheFirstFailure)
{
    struct Row {
        const char* name;
        int failAt;
        std::vector<std::string> ran;
        std::string outcome;
    };
    const std::vector<Row> rows{
        {"all succeed", -1, {"step 1", "check 10", "step 2"}, "30"},
        {"first step fails", 1, {"step 1"}, "step 1: Input/output error"},
        {"check fails on the first value", 10, {"step 1", "check 10"}, "check: Invalid argument"},
        {"last step fails", 2, {"step 1", "check 10", "step 2"}, "step 2: Input/output error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Chain chain;
        chain.failAt = row.failAt;
        auto result = chain.run();
        EXPECT_EQ(chain.ran, row.ran);
        // One column serves both endings: the value when the chain succeeded, the error's
        // description when it did not.
        EXPECT_EQ(result ? result.value() : result.error().describe(), row.outcome);
    }
}

TEST(Result, AndThenSkipsAfterAFailureAndCarriesMoveOnlyValues)
{
    int calls = 0;
    // Takes and returns a unique_ptr, which cannot be copied, so andThen compiles here only if it
    // moves the value through.
    auto twice = [&](std::unique_ptr<int> v) -> Result<std::unique_ptr<int>> {
        ++calls;
        *v *= 2;
        return v;
    };
    auto good = Result<std::unique_ptr<int>>(std::make_unique<int>(21)).andThen(twice);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good.value(), 42);
    auto bad = Result<std::unique_ptr<int>>(Error::fromErrno(ENOENT, "open")).andThen(twice);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ENOENT);
    // The count comes from the successful chain alone; the failed one kept its ENOENT and never
    // entered the function.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Result<int>(Error::fromErrno(EIO, "read")).valueOr(-1), -1);
}

TEST(Result, FailureNoteBelongsToTheReportingThread)
{
    clearFailure();
    std::shared_ptr<NSError> out;
    EXPECT_FALSE(reportFailure(Error::fromErrno(EACCES, "open", "/mine"), &out));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code(), EACCES);
    // Starts out holding an Error, so finding it empty afterwards proves that the other thread
    // really stored its own, empty note.
    std::optional<Error> seenElsewhere = Error{};
    // The temporary thread is joined within the statement, so the variable can be read on the next
    // line without a lock.
    std::thread([&] { seenElsewhere = notedFailure(); }).join();
    EXPECT_FALSE(seenElsewhere.has_value());
    ASSERT_TRUE(notedFailure());
    EXPECT_EQ(notedFailure()->path, "/mine");
    // A later failure replaces the note, also when the caller did not ask for the error object.
    EXPECT_FALSE(reportFailure(Error::fromErrno(ENOSPC, "write", "/later"), nullptr));
    EXPECT_EQ(notedFailure()->code, ENOSPC);
    clearFailure();
    EXPECT_FALSE(notedFailure());
}

// The file entries keep their public form (false plus an NSError) and say why in words.
TEST(Result, FileEntriesReportTheCauseOnce)
{
    TemporaryFolder folder;
    const auto manager = NSFileManager::defaultManager();
    const std::string missing = folder / "missing.mp3";
    const std::string unreadable = folder.write("locked.mp3", "tone");
    fs::permissions(unreadable, fs::perms::none);
    // Asks the system instead of comparing user ids. Where the file can be read despite mode 000,
    // the EACCES row would fail for no good reason and is left out.
    const bool privileged = ::access(unreadable.c_str(), R_OK) == 0; // root reads through any mode

    struct Row {
        const char* name;
        std::string source;
        int code;
        std::string description;
    };
    std::vector<Row> rows{{"missing source", missing, ENOENT, "opening " + missing + ": No such file or directory"}};
    if (!privileged) {
        rows.push_back({"unreadable source", unreadable, EACCES, "opening " + unreadable + ": Permission denied"});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row noted, so that row's cause cannot be taken for this one's.
        clearFailure();
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(manager->copyItemAtURL(*NSURL::fileURLWithPath(row.source),
                                            *NSURL::fileURLWithPath(folder / "copy.mp3"), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), row.code);
        EXPECT_EQ(error->localizedDescription(), row.description);
        EXPECT_FALSE(fs::exists(folder / "copy.mp3"));

        // Without an error object asked for, the thread's note still has the cause.
        auto file = UnnamedFile::createInDirectory(folder.path().string());
        ASSERT_TRUE(file);
        // Another call, the same expectation: both ways of copying must describe a bad source as
        // "opening" it, with the same errno value.
        EXPECT_FALSE(file->copyContentsFromURL(*NSURL::fileURLWithPath(row.source), nullptr));
        ASSERT_TRUE(notedFailure());
        EXPECT_EQ(notedFailure()->code, row.code);
        EXPECT_EQ(notedFailure()->describe(), row.description);
    }
    fs::permissions(unreadable, fs::perms::owner_all);
}

} // namespace
