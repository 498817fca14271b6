/*
 * Drives the share extension's view controller inside the test process, with scripted item
 * providers as the shared content. A test calls present() to build a controller and its request,
 * then settle() to run the main loop until no load is in flight, and compares the card's model,
 * its render count and the import folder on disk. Requests that end are recorded through the
 * context's callback. XDG_DATA_HOME points at a temporary folder, so the copies are looked for
 * there.
 */
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <ExtensionKit/NSClassRegistry.hpp>
#include <ExtensionKit/NSExtensionContext.hpp>
#include <ExtensionKit/NSExtensionItem.hpp>
#include <ExtensionKit/UTType.hpp>
#include <Foundation/NSString.hpp>
#include <Foundation/RunLoop.hpp>
#include <ShareExtensionViewController.hpp>
#include <UIKit/UITouchRouter.hpp>
#include <chrono>
#include <filesystem>
#include <future>

using vistello::RunLoop;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using VistelloShare::ShareExtensionViewController;

namespace {

// A provider that offers `type` and delivers exactly the scripted item and error.
std::shared_ptr<NSItemProvider> scripted(const std::string& type, std::shared_ptr<NSObject> item,
                                         std::shared_ptr<NSError> error = nullptr)
{
    auto provider = std::make_shared<NSItemProvider>();
    // The handler keeps its own copies of item and error, so it can run after scripted() has
    // returned. The error leaves through the reference and the item as the return value, which
    // lets a case deliver both at once.
    provider->registerItemForTypeIdentifier(type, [item, error](std::shared_ptr<NSError>& out) {
        out = error;
        return item;
    });
    return provider;
}

std::shared_ptr<NSError> someError()
{
    return NSError::errorWithDomain(NSPOSIXErrorDomain, 5);
}

class ShareExtensionViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override { NSBundle::setMainBundle(NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE)); }
    void TearDown() override
    {
        // Loads are waited for first, while the controller and the fixture they may report to
        // still exist. A timeout in settle() ends only settle(), so the rest of the teardown runs
        // even then.
        settle();
        controller.reset();
        RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
        NSBundle::setMainBundle(nullptr);
    }

    // A controller serving a request with `items`, as the host makes it; none: no request at all.
    void present(std::optional<std::vector<std::shared_ptr<NSObject>>> items)
    {
        controller = ShareExtensionViewController::make();
        if (items) {
            context = std::make_shared<NSExtensionContext>(
                *items, [this](NSExtensionContext::Outcome outcome, const auto& returned, const auto&) {
                    // Both vectors grow together, so equal positions describe the same ended
                    // request. They are not cleared by present() and add up over the calls of one
                    // test.
                    outcomes.push_back(outcome);
                    returnedCounts.push_back(returned.size());
                });
            controller->setExtensionContext(context);
        }
        // Asking for the view makes the controller load it, as in UIKit, so the context has to be
        // set before this line.
        ASSERT_EQ(controller->view(), controller->shareExtensionView());
    }
    void present(std::vector<std::shared_ptr<NSItemProvider>> attachments)
    {
        // The vector of NSObject pointers selects the other overload, so this is no call to
        // itself.
        present(std::vector<std::shared_ptr<NSObject>>{std::make_shared<NSExtensionItem>(std::move(attachments))});
    }

    // Runs the main loop until every started load has been handled.
    void settle()
    {
        ASSERT_TRUE(RunLoop::main().runUntil([] { return NSItemProvider::loadsInFlight() == 0; }, 30s));
    }

    std::optional<VistelloShare::ShareExtensionViewModel> shown() const
    {
        return controller->shareExtensionView()->model();
    }

    void tapClose()
    {
        auto card = controller->shareExtensionView();
        // The card needs a size and a layout before the button has a middle to tap. The tap goes
        // through the touch router and not straight to close(), so a button that takes no touches
        // stays unpressed.
        card->setFrame(CGRectMake(0, 0, 390, 844));
        card->layoutIfNeeded();
        const CGRect b = card->closeButton()->bounds();
        UITouchRouter(card).tap(card->closeButton()->convertPointToView({b.midX(), b.midY()}, nullptr));
    }

    fs::path folder() const { return dataHome.path() / "app-groups" / "group.com.vistello.app" / "imported-music"; }

    TemporaryFolder dataHome;
    TemporaryFolder shared;
    // Members are initialised in declaration order, so dataHome has to stand above this one, which
    // reads its path.
    ScopedEnvironment xdg{"XDG_DATA_HOME", dataHome.path().c_str()};
    std::shared_ptr<ShareExtensionViewController> controller;
    std::shared_ptr<NSExtensionContext> context;
    std::vector<NSExtensionContext::Outcome> outcomes;
    std::vector<std::size_t> returnedCounts;
};

} // namespace

TEST_F(ShareExtensionViewControllerTest, SharesWithoutAFileURLStartNoLoadAndStayLoading)
{
    const auto fileURL = NSURL::fileURLWithPath(shared.write("ignored.ogg", "x"));
    const auto text = scripted(kUTTypePlainText, NSString::stringWithString("words"));
    const auto link = scripted(kUTTypeURL, NSURL::URLWithString("https://example.com/a.ogg"));
    // A good file URL, placed second in the case whose first item is a string: it must not be
    // reached.
    const auto fileItem = std::make_shared<NSExtensionItem>(
        std::vector<std::shared_ptr<NSItemProvider>>{scripted(kUTTypeFileURL, fileURL)});
    struct Case {
        const char* name;
        std::optional<std::vector<std::shared_ptr<NSObject>>> items;
    };
    const std::vector<Case> cases{
        {"no extension context", std::nullopt},
        {"no input items", std::vector<std::shared_ptr<NSObject>>{}},
        {"first item not an extension item",
         std::vector<std::shared_ptr<NSObject>>{NSString::stringWithString("x"), fileItem}},
        {"no attachments", std::vector<std::shared_ptr<NSObject>>{std::make_shared<NSExtensionItem>()}},
        {"text and a web link only", std::vector<std::shared_ptr<NSObject>>{std::make_shared<NSExtensionItem>(
                                         std::vector<std::shared_ptr<NSItemProvider>>{text, link})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        present(c.items);
        EXPECT_EQ(NSItemProvider::loadsInFlight(), 0u);
        // Work queued while the view loaded gets its turn here, so a late second render would show
        // in the count below.
        RunLoop::main().drain();
        EXPECT_EQ(shown(), ShareExtensionViewController::loadingModel());
        EXPECT_EQ(controller->shareExtensionView()->renderCount(), 1);
        EXPECT_TRUE(controller->shareExtensionView()->spinner()->isAnimating());
        EXPECT_EQ(controller->shareExtensionView()->closeButton()->alpha(), 0);
        // The close button takes no touches while loading.
        tapClose();
        EXPECT_TRUE(outcomes.empty());
    }
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(ShareExtensionViewControllerTest, EachDeliveredItemIsImportedOrShownAsAnError)
{
    const auto source = NSURL::fileURLWithPath(shared.write("tone.ogg", "audio bytes"));
    struct Case {
        const char* name;
        std::shared_ptr<NSObject> item;
        std::shared_ptr<NSError> error;
        bool succeeds;
    };
    // The item alone decides: a usable URL wins over an error beside it, and a path given as a
    // string fails although the file exists.
    const std::vector<Case> cases{
        {"a file URL", source, nullptr, true},
        {"an error beside a valid URL is ignored", source, someError(), true},
        {"an error and no item", nullptr, someError(), false},
        {"an item that is not a URL", NSString::stringWithString(source->path()), nullptr, false},
        {"a URL whose file cannot be copied", NSURL::fileURLWithPath(shared / "missing.ogg"), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the copy made by the first case would still be there when a failing case
        // checks that tone.ogg is absent.
        fs::remove_all(dataHome.path() / "app-groups");
        present(std::vector<std::shared_ptr<NSItemProvider>>{scripted(kUTTypeFileURL, c.item, c.error)});
        settle();
        // Loading was applied first, then the outcome.
        EXPECT_EQ(controller->shareExtensionView()->renderCount(), 2);
        EXPECT_EQ(shown(), c.succeeds ? ShareExtensionViewController::successModel()
                                      : ShareExtensionViewController::errorModel());
        EXPECT_EQ(fs::exists(folder() / "tone.ogg"), c.succeeds);
    }
}

TEST_F(ShareExtensionViewControllerTest, LoadsEveryFileURLAttachmentOfTheFirstItemOnly)
{
    const auto a = NSURL::fileURLWithPath(shared.write("a.ogg", "a"));
    const auto b = NSURL::fileURLWithPath(shared.write("b.ogg", "b"));
    const auto later = NSURL::fileURLWithPath(shared.write("later.ogg", "c"));
    // Two file URLs with a text between them in the first item, and one more in a second item:
    // a.ogg and b.ogg must arrive, later.ogg must not.
    present(std::vector<std::shared_ptr<NSObject>>{
        std::make_shared<NSExtensionItem>(std::vector<std::shared_ptr<NSItemProvider>>{
            scripted(kUTTypeFileURL, a), scripted(kUTTypePlainText, NSString::stringWithString("t")),
            scripted(kUTTypeFileURL, b)}),
        std::make_shared<NSExtensionItem>(
            std::vector<std::shared_ptr<NSItemProvider>>{scripted(kUTTypeFileURL, later)})});
    settle();

    EXPECT_TRUE(fs::exists(folder() / "a.ogg"));
    EXPECT_TRUE(fs::exists(folder() / "b.ogg"));
    EXPECT_FALSE(fs::exists(folder() / "later.ogg"));
    EXPECT_EQ(shown(), ShareExtensionViewController::successModel());
}

TEST_F(ShareExtensionViewControllerTest, TheCloseButtonCompletesTheRequestWithNoItems)
{
    present(std::vector<std::shared_ptr<NSItemProvider>>{
        scripted(kUTTypeFileURL, NSURL::fileURLWithPath(shared.write("tone.ogg", "x")))});
    settle();
    ASSERT_EQ(shown(), ShareExtensionViewController::successModel());

    tapClose();
    EXPECT_EQ(outcomes, (std::vector<NSExtensionContext::Outcome>{NSExtensionContext::Outcome::completed}));
    EXPECT_EQ(returnedCounts, (std::vector<std::size_t>{0}));

    // Without a request, closing does nothing.
    controller->setExtensionContext(nullptr);
    // Called directly, because this is about close() itself; the count stays at the one completion
    // from the tap above.
    controller->close();
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(ShareExtensionViewControllerTest, ALoadFinishingAfterTheControllerIsGoneDoesNothing)
{
    std::promise<void> release;
    // A shared future can be copied into the handler, which then waits through its own handle.
    auto gate = release.get_future().share();
    auto provider = std::make_shared<NSItemProvider>();
    const auto source = NSURL::fileURLWithPath(shared.write("late.ogg", "x"));
    provider->registerItemForTypeIdentifier(kUTTypeFileURL, [gate, source](std::shared_ptr<NSError>&) {
        // Holds the load open until the test releases it. present() returns in the meantime, so
        // this wait must not happen on the main thread.
        gate.wait();
        return std::static_pointer_cast<NSObject>(source);
    });
    present(std::vector<std::shared_ptr<NSItemProvider>>{provider});
    std::weak_ptr<ShareExtensionViewController> weak = controller;
    controller.reset();
    context.reset();
    // The load is still blocked here, so an expired pointer proves that a load in flight does not
    // keep the controller alive.
    EXPECT_TRUE(weak.expired());

    release.set_value();
    settle();
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(ShareExtensionViewControllerTest, InitialisersConfigureTheImportServiceUnlessTheArchiveYieldsNothing)
{
    EXPECT_EQ(ShareExtensionViewController::initWithCoder(NSCoder(false)), nullptr);

    auto decoded = ShareExtensionViewController::initWithCoder(NSCoder(true));
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->importedMusicManager()->dependencies.isPresent());
    // Decoding alone must not load the view; present() does that by asking for it.
    EXPECT_FALSE(decoded->isViewLoaded());

    auto named = ShareExtensionViewController::make("Main", NSBundle::mainBundle());
    EXPECT_EQ(named->nibName(), "Main");
    EXPECT_TRUE(named->importedMusicManager()->dependencies.isPresent());
    EXPECT_EQ(named->importedMusicManager()->applicationGroupIdentifier(), "group.com.vistello.app");

    // The class has to be found by its name as text. The factory returns a more general pointer,
    // hence the cast to prove which class was made.
    auto factory = NSClassRegistry::classNamed("ShareExtensionViewController");
    ASSERT_TRUE(factory);
    EXPECT_NE(std::dynamic_pointer_cast<ShareExtensionViewController>(factory()), nullptr);
}
