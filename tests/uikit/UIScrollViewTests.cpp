/*
 * Exercises scrolling from each source of input: wheel, keys, dragging, and offsets or sizes set
 * from code. Every test builds a fresh Scrolling tree and compares the resulting content offset.
 * The first calls the scroll view directly, the second goes through a touch router with a counting
 * delegate, and the third goes through a real window to check which view receives keys and wheel
 * turns.
 */
#include <gtest/gtest.h>

#include <UIKit/UIScrollView.hpp>
#include <UIKit/UITouchRouter.hpp>
#include <UIKit/UIWindow.hpp>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// A 100 x 200 view onto 300 x 1000 points of content, below a 20-point bar in a 100 x 220 root.
struct Scrolling {
    std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 220));
    std::shared_ptr<UIScrollView> scroll = std::make_shared<UIScrollView>(CGRectMake(0, 20, 100, 200));
    std::shared_ptr<UIView> content = std::make_shared<UIView>(CGRectMake(0, 0, 300, 1000));
    Scrolling()
    {
        root->addSubview(scroll);
        scroll->addSubview(content);
        // The offset limits follow from this: x runs from 0 to 300 - 100 = 200 and y from 0 to
        // 1000 - 200 = 800.
        scroll->setContentSize({300, 1000});
    }
};

struct Recorder : UIScrollViewDelegate {
    int scrolls = 0;
    int dragsBegun = 0;
    int dragsEnded = 0;
    void scrollViewDidScroll(UIScrollView&) override { ++scrolls; }
    void scrollViewWillBeginDragging(UIScrollView&) override { ++dragsBegun; }
    void scrollViewDidEndDragging(UIScrollView&, bool) override { ++dragsEnded; }
};

UIKey key(UIKeyboardHIDUsage code)
{
    // The last field marks a repeat from a held key; the window test passes true there.
    return UIKey{code, 0, false};
}

} // namespace

TEST(UIScrollView, TheUsersScrollingStopsAtTheContentsEdges)
{
    using K = UIKeyboardHIDUsage;
    struct Row {
        const char* name;
        CGPoint start;
        std::function<void(UIScrollView&)> input;
        CGPoint expected;
    };
    // One wheel unit or arrow press is a line of 40 points, and a page is the view's height less a
    // line, 200 - 40 = 160. Page up from 100 would reach -60 and stops at 0. End changes only y,
    // while Home resets both axes.
    const Row rows[] = {
        {"wheel towards the user scrolls down a line",
         {0, 0},
         [](UIScrollView& s) {
             // A negative vertical delta increases the offset: -1 gives +40.
             s.scrollWheel({0, -1});
         },
         {0, 40}},
        {"wheel away at the top stays",
         {0, 0},
         [](UIScrollView& s) {
             s.scrollWheel({0, 3});
         },
         {0, 0}},
        {"wheel past the end stops at it",
         {0, 700},
         [](UIScrollView& s) {
             // 700 + 400 = 1100, cut to the limit of 800.
             s.scrollWheel({0, -10});
         },
         {0, 800}},
        {"sideways wheel",
         {0, 0},
         [](UIScrollView& s) {
             // Sideways the sign is not turned round: 1.5 * 40 = 60 to the right.
             s.scrollWheel({1.5, 0});
         },
         {60, 0}},
        {"sideways past the right edge",
         {150, 0},
         [](UIScrollView& s) {
             s.scrollWheel({5, 0});
         },
         {200, 0}},
        {"down arrow", {0, 0}, [](UIScrollView& s) { s.pressesBegan(key(K::keyboardDownArrow)); }, {0, 40}},
        {"up arrow at the top", {0, 0}, [](UIScrollView& s) { s.pressesBegan(key(K::keyboardUpArrow)); }, {0, 0}},
        {"page down: a page less a line",
         {0, 0},
         [](UIScrollView& s) { s.pressesBegan(key(K::keyboardPageDown)); },
         {0, 160}},
        {"page up near the top", {0, 100}, [](UIScrollView& s) { s.pressesBegan(key(K::keyboardPageUp)); }, {0, 0}},
        {"end", {50, 10}, [](UIScrollView& s) { s.pressesBegan(key(K::keyboardEnd)); }, {50, 800}},
        {"home", {50, 500}, [](UIScrollView& s) { s.pressesBegan(key(K::keyboardHome)); }, {0, 0}},
        {"a wheel of no number moves nothing",
         {0, 300},
         [](UIScrollView& s) {
             // Comparisons with NaN are false, so a plain clamp could let it through into the
             // offset.
             s.scrollWheel({0, std::numeric_limits<double>::quiet_NaN()});
         },
         {0, 300}},
        {"scrolling disabled",
         {0, 300},
         [](UIScrollView& s) {
             s.setScrollEnabled(false);
             s.scrollWheel({0, -1});
             s.pressesBegan(key(K::keyboardEnd));
         },
         {0, 300}},
        {"an offset past the end from code stays, as given",
         {0, 0},
         [](UIScrollView& s) {
             s.setContentOffset({0, 5000});
         },
         {0, 5000}},
        {"until the content shrinks under it",
         {0, 0},
         [](UIScrollView& s) {
             // The order matters: the offset is already out of range when the size changes, and
             // that change pulls it back to 600 - 200 = 400. In the next row the view grows to 400
             // instead, giving 1000 - 400 = 600.
             s.setContentOffset({0, 5000});
             s.setContentSize({100, 600});
         },
         {0, 400}},
        {"or the view grows", {0, 800}, [](UIScrollView& s) { s.setFrame(CGRectMake(0, 20, 100, 400)); }, {0, 600}},
        {"content smaller than the view does not scroll",
         {0, 0},
         [](UIScrollView& s) {
             // Content minus view is negative here (-50 and -150), so the upper limit has to be
             // held at zero.
             s.setContentSize({50, 50});
             s.scrollWheel({-1, -1});
         },
         {0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new tree for each row, because some inputs change the sizes or turn scrolling off.
        Scrolling tree;
        tree.scroll->setContentOffset(row.start);
        row.input(*tree.scroll);
        EXPECT_EQ(tree.scroll->contentOffset(), row.expected);
        EXPECT_EQ(tree.scroll->bounds().origin, tree.scroll->contentOffset()) << "the offset is the bounds' origin";
    }
}

TEST(UIScrollView, ADragOnAnyViewInsideItMovesTheContentWithThePointer)
{
    Scrolling tree;
    auto recorder = std::make_shared<Recorder>();
    tree.scroll->setDelegate(recorder);
    UITouchRouter router(tree.root);
    // The press lands on the content view, which passes the touch up to the scroll view.
    router.press({50, 150});
    router.move({51, 149});
    EXPECT_EQ(tree.scroll->contentOffset(), CGPoint{}) << "a tremor is not a drag";
    EXPECT_FALSE(tree.scroll->isDragging());
    // The offset is the press point minus the pointer: 50 - 40 = 10 and 150 - 50 = 100. The
    // distance covered before the drag was recognised counts too.
    router.move({40, 50});
    EXPECT_TRUE(tree.scroll->isDragging());
    EXPECT_EQ(tree.scroll->contentOffset(), (CGPoint{10, 100}));
    // The content moved under the pointer; the drag is measured on the screen, not in the content.
    router.move({40, 0});
    EXPECT_EQ(tree.scroll->contentOffset(), (CGPoint{10, 150}));
    // Unclamped this would be x = 50 - 500 = -450 and y = 150 + 5000 = 5150.
    router.move({500, -5000});
    EXPECT_EQ(tree.scroll->contentOffset(), (CGPoint{0, 800})) << "clamped to the content";
    router.release({500, -5000});
    EXPECT_FALSE(tree.scroll->isDragging());
    EXPECT_EQ(recorder->dragsBegun, 1);
    EXPECT_EQ(recorder->dragsEnded, 1);
    // One for each move that changed the offset; the tremor and the release add none.
    EXPECT_EQ(recorder->scrolls, 3);

    // A view's offset is where its subviews are found.
    EXPECT_EQ(tree.root->hitTest({10, 30}), tree.content);
    EXPECT_EQ(tree.content->convertPointToView({0, 800}, tree.root.get()), (CGPoint{0, 20}));
}

// Runs with the windowing library's display-less driver, as the other window tests do.
TEST(UIScrollView, TheWindowSendsKeysToTheFirstResponderAndTheWheelToTheViewUnderThePointer)
{
    auto opened = UIWindow::open("scroll", {100, 220});
    // A machine where no window can be opened skips the test rather than failing it.
    if (!opened) {
        GTEST_SKIP() << opened.error().describe();
    }
    auto window = std::move(opened).value();
    Scrolling tree;
    int closes = 0;
    window->setCloseHandler([&] { ++closes; });
    window->setRootView(tree.root);
    // Set again after attaching, so the coordinates below hold whatever frame the window gave the
    // root.
    tree.root->setFrame(CGRectMake(0, 0, 100, 220));
    using K = UIKeyboardHIDUsage;

    window->sendKey(key(K::keyboardDownArrow));
    EXPECT_EQ(tree.scroll->contentOffset().y, 0) << "no first responder yet";
    EXPECT_FALSE(tree.content->becomeFirstResponder()) << "a plain view cannot";
    ASSERT_TRUE(tree.scroll->becomeFirstResponder());
    window->sendKey(key(K::keyboardDownArrow));
    window->sendKey({K::keyboardDownArrow, 0, true});
    EXPECT_EQ(tree.scroll->contentOffset().y, 80) << "held keys repeat";
    window->sendKey(key(K::keyboardEscape));
    EXPECT_EQ(closes, 1) << "keys no view takes still reach the window";

    // y = 10 is in the bar above the scroll view, which starts at 20. Being first responder does
    // not bring it the wheel; only the pointer's position counts.
    window->sendScrollWheel({50, 10}, {0, -1});
    EXPECT_EQ(tree.scroll->contentOffset().y, 80) << "over the bar, not the scroll view";
    window->sendScrollWheel({50, 100}, {0, -1});
    EXPECT_EQ(tree.scroll->contentOffset().y, 120);

    // The first responder is read through a static call, not from the window, so it is given up
    // here rather than left set for later tests.
    tree.scroll->resignFirstResponder();
    EXPECT_EQ(UIView::firstResponder(), nullptr);
    window->processEvents(1ms);
}
