/*
 * Checks how type identifiers conform, how an item provider loads in the background, and how an
 * extension request ends and reports failed items. A load calls its handler off the main thread,
 * while the test turns the main run loop until an atomic counter or flag says the handler has
 * finished; results are read after that. The last test joins the two halves: a handler reports a
 * failure to a context, which names the item and its cause from the load in progress. A report
 * made outside a load gets a general name instead.
 */
#include "ExtensionKit/NSExtensionContext.hpp"
#include "ExtensionKit/NSItemProvider.hpp"
#include "ExtensionKit/UTType.hpp"
#include "Foundation/Dispatch.hpp"
#include "Foundation/NSFileManager.hpp"
#include "Foundation/NSString.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using vistello::isMainThread;
using vistello::RunLoop;

using namespace std::chrono_literals;

TEST(UTType, ConformanceFollowsTheHierarchy)
{
    struct Row {
        const char* type;
        const char* to;
        bool conforms;
    };
    // Conformance runs one way, from the narrower type to the wider: a file URL is a URL and an
    // item, but a URL is not a file URL. An identifier the table does not know conforms to nothing
    // here, not even the general item type.
    const Row rows[] = {
        {kUTTypeFileURL, kUTTypeFileURL, true}, {kUTTypeFileURL, kUTTypeURL, true},
        {kUTTypeFileURL, kUTTypeItem, true},    {kUTTypeURL, kUTTypeFileURL, false},
        {kUTTypePlainText, kUTTypeURL, false},  {"com.example.unknown", kUTTypeItem, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " -> " + row.to);
        EXPECT_EQ(UTTypeConformsTo(row.type, row.to), row.conforms);
    }
}

TEST(NSItemProvider, LoadsOnABackgroundThreadExactlyOnce)
{
    auto url = NSURL::fileURLWithPath("/tmp/song.mp3");
    NSItemProvider provider(url, kUTTypeFileURL);
    // The provider was registered for file URLs only, so the yes for the wider URL type comes from
    // conformance and not from equal strings.
    EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier(kUTTypeURL));
    EXPECT_FALSE(provider.hasItemConformingToTypeIdentifier(kUTTypePlainText));

    // The handler writes these from another thread. onMain starts as true so that the later check
    // fails unless the handler really stored false.
    std::atomic<int> calls = 0;
    std::atomic<bool> onMain = true;
    std::shared_ptr<NSObject> delivered;
    // The increment comes last: once the waiting thread sees a count above zero, delivered and
    // onMain are already written. Moving it up would let the test read delivered, a plain pointer,
    // during the write.
    provider.loadItemForTypeIdentifier(kUTTypeFileURL, nullptr, [&](const auto& item, const auto& error) {
        onMain = isMainThread();
        delivered = item;
        EXPECT_EQ(error, nullptr);
        ++calls;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls.load() > 0; }, 5s));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(onMain.load());
    EXPECT_TRUE(url->isEqual(delivered.get()));
}

TEST(NSItemProvider, ReportsAnErrorAndNoItemWhenNothingConformsOrTheLoaderFails)
{
    // Two ways to fail: this provider has an item but only as plain text, which does not conform
    // to a file URL; the next has a matching loader that returns null and leaves its error object
    // unset. The handler must get an error in both cases.
    NSItemProvider text(NSString::stringWithString("hello"), kUTTypePlainText);
    NSItemProvider failing;
    failing.registerItemForTypeIdentifier(kUTTypeFileURL, [](std::shared_ptr<NSError>&) { return nullptr; });

    std::atomic<int> calls = 0;
    std::atomic<bool> sawItem = false, sawNoError = false;
    // One handler serves both loads. The flags are sticky, so a stray item or a missing error in
    // either load still shows after the second has finished.
    auto handler = [&](const auto& item, const auto& error) {
        sawItem = sawItem || item != nullptr;
        sawNoError = sawNoError || error == nullptr;
        ++calls;
    };
    text.loadItemForTypeIdentifier(kUTTypeFileURL, nullptr, handler);
    failing.loadItemForTypeIdentifier(kUTTypeFileURL, nullptr, handler);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls.load() == 2; }, 5s));
    EXPECT_FALSE(sawItem.load());
    EXPECT_FALSE(sawNoError.load());
}

TEST(NSExtensionContext, EndsOnce)
{
    // The first call to end the request decides the outcome: one completion is counted, and the
    // second completion and the cancellation after it reach the host no more.
    int completed = 0, cancelled = 0;
    NSExtensionContext context({}, [&](NSExtensionContext::Outcome outcome, const auto& items, const auto&) {
        EXPECT_TRUE(items.empty());
        (outcome == NSExtensionContext::Outcome::completed ? completed : cancelled)++;
    });
    bool handlerRan = false;
    context.completeRequestReturningItems({}, [&](bool) { handlerRan = true; });
    context.completeRequestReturningItems({}, nullptr);
    context.cancelRequestWithError(nullptr);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(cancelled, 0);
    // No run loop is turned before this check, so the completion handler must have run by the time
    // completeRequestReturningItems returned.
    EXPECT_TRUE(handlerRan);
    EXPECT_TRUE(context.isFinished());
}

// What a host learns of a failed item: the load it came from and the cause a platform call on that
// thread reported, although the extension passed no error object to that call and discarded the load's.
TEST(NSExtensionContext, FailedItemsNameTheirLoadAndThePlatformCause)
{
    const std::string missing = "/nonexistent-vistello-test/song.mp3";
    struct Row {
        const char* name;
        // A factory, so that each row gets its provider when its turn comes.
        std::function<std::shared_ptr<NSItemProvider>()> provider;
        std::function<void()> inHandler; // the extension's work before it reports the failure
        NSExtensionContext::FailedItem expected;
    };
    const auto fileProvider = [&] {
        return std::make_shared<NSItemProvider>(NSURL::fileURLWithPath(missing), kUTTypeFileURL);
    };
    const std::vector<Row> rows{
        {"a platform call fails in the handler",
         fileProvider,
         [&] {
             // The null last argument discards the error, so the cause can reach the report only
             // through what the failed call left behind for this thread.
             NSFileManager::defaultManager()->copyItemAtURL(*NSURL::fileURLWithPath(missing),
                                                            *NSURL::fileURLWithPath("/tmp/unused.mp3"), nullptr);
         },
         {missing, "opening " + missing + ": No such file or directory"}},
        {"the loader fails, saying why only in its error object",
         [] {
             auto provider = std::make_shared<NSItemProvider>();
             provider->registerItemForTypeIdentifier(kUTTypeFileURL, [](std::shared_ptr<NSError>& error) {
                 // Of domain, code and description, the expected cause holds the description
                 // alone: "offline", without the 7. With no URL to name, the item is described by
                 // the type that was asked for.
                 error =
                     NSError::errorWithDomain("Elsewhere", 7, {{NSLocalizedDescriptionKey, std::string("offline")}});
                 return std::shared_ptr<NSObject>();
             });
             return provider;
         },
         [] {},
         {"an item of type " + std::string(kUTTypeFileURL), "offline"}},
        {"nothing of the platform failed", fileProvider, [] {}, {missing, ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<NSExtensionContext::FailedItem> told;
        std::mutex toldMutex;
        auto context = std::make_shared<NSExtensionContext>(std::vector<std::shared_ptr<NSObject>>{},
                                                            NSExtensionContext::HostHandler{},
                                                            [&](const NSExtensionContext::FailedItem& failed) {
                                                                // The report comes from the loading thread and the
                                                                // test thread reads the list later, so both take the
                                                                // lock.
                                                                std::lock_guard lock(toldMutex);
                                                                told.push_back(failed);
                                                            });
        std::atomic<bool> done = false;
        row.provider()->loadItemForTypeIdentifier(kUTTypeFileURL, nullptr, [&](const auto&, const auto&) {
            row.inHandler();
            // The report has to be made inside the handler, while the load is still current on
            // this thread; done is set afterwards so that the waiting test finds it recorded.
            context->reportFailedItem();
            done = true;
        });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 5s));
        // The context keeps the failure itself as well as telling the reporter, so both copies are
        // checked. For the row where nothing failed the cause must be empty, which also shows that
        // an earlier row's cause does not carry over.
        ASSERT_EQ(context->failedItemCount(), 1u);
        const auto kept = context->failedItems();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].item, row.expected.item);
        EXPECT_EQ(kept[0].cause, row.expected.cause);
        std::lock_guard lock(toldMutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].item, row.expected.item);
    }

    // Outside any load there is nothing to name.
    NSExtensionContext context({});
    // This context was given no handlers at all, and the report is still stored.
    context.reportFailedItem();
    EXPECT_EQ(context.failedItems().at(0).item, "a shared item");
}
