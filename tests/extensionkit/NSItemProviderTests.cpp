#include "ExtensionKit/NSExtensionContext.hpp"
#include "ExtensionKit/NSItemProvider.hpp"
#include "ExtensionKit/UTType.hpp"
#include "Foundation/Dispatch.hpp"
#include "Foundation/NSString.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

TEST(UTType, ConformanceFollowsTheHierarchy)
{
    struct Row {
        const char* type;
        const char* to;
        bool conforms;
    };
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
    EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier(kUTTypeURL));
    EXPECT_FALSE(provider.hasItemConformingToTypeIdentifier(kUTTypePlainText));

    std::atomic<int> calls = 0;
    std::atomic<bool> onMain = true;
    std::shared_ptr<NSObject> delivered;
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
    NSItemProvider text(NSString::stringWithString("hello"), kUTTypePlainText);
    NSItemProvider failing;
    failing.registerItemForTypeIdentifier(kUTTypeFileURL, [](std::shared_ptr<NSError>&) { return nullptr; });

    std::atomic<int> calls = 0;
    std::atomic<bool> sawItem = false, sawNoError = false;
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
    EXPECT_TRUE(handlerRan);
    EXPECT_TRUE(context.isFinished());
}
