#pragma once

#include "Foundation/Result.hpp"
#include "UIKit/UITouchRouter.hpp"
#include "UIKit/UIView.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A desktop window showing one root view, drawn at 2x on a high-density display. The root is sized to the
// window and follows its resizes; left-button presses become touches routed through hit testing.
//
// It behaves as a dialog, and tells the window manager it is one (on X11, a window of dialog type, named
// both in UTF-8 and in the legacy name property's own encoding): it opens centred on its screen at a
// size that fits it (`fittedSize`), is resizable, and answers the keyboard: Enter or Space presses the
// default button (the first button in the tree that can take a touch at its centre), through the same
// touch path as a click; Escape, like a close request from the window manager, runs the close handler
// (the window stays open until destroyed). Keys go first to the first responder (when it is in this
// window's tree) and up its superviews; only keys none of them handles act as above. The wheel scrolls
// the view under the pointer (it and its superviews, as `scrollWheel` passes it on).
//
// The windowing library is loaded when the first window opens, not when the program starts, so programs
// that never open a window do not pay for it. One window per process. Main thread only.
class UIWindow {
public:
    // Opens a window for content of `size` points titled `title`, hidden until `show`; its size is `size`
    // fitted to the screen it opens on. Fails when no windowing library or display can be had.
    static vistello::Result<std::unique_ptr<UIWindow>> open(const std::string& title, CGSize size);
    // Starts loading the windowing library on a worker thread and returns at once, so that a window
    // opened later (after other start-up work) finds it loaded. Optional; calling it again does nothing.
    static void prepare();
    // Whether the environment names a display at all (an X or Wayland display variable is set).
    static bool displayAvailable();
    // The default size for content of `preferred` points on a screen whose usable area is `usable`: at
    // most 90% of it each way, shrunk keeping the content's aspect while that leaves at least
    // `minimumWidth` points of width (then only the height shrinks further). Whole points.
    static CGSize fittedSize(CGSize preferred, CGSize usable, double minimumWidth = 320);
    ~UIWindow();
    UIWindow(const UIWindow&) = delete;
    UIWindow& operator=(const UIWindow&) = delete;

    void setRootView(std::shared_ptr<UIView> root);
    const std::shared_ptr<UIView>& rootView() const { return root_; }
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
    // The window's icon, from a PNG file; false with `error` set when the file cannot be read.
    vistello::Result<void> setIcon(const std::string& pngPath);

    // Waits up to `timeout` for an event, then handles every pending one.
    void processEvents(std::chrono::steady_clock::duration timeout);
    // Lays out and draws the root when anything drawn changed since the last frame; true when it drew.
    bool redrawIfNeeded();
    // Resizes the window as a user would, in points; the root follows.
    void resize(CGSize size);
    // Sizes the window for content of `size` points as `open` does: fitted to its screen and centred on
    // it. Meant for before `show`, once the content has been measured.
    void setContentSize(CGSize size);
    // Maps the window on its screen.
    void show();
    // Taps the default button, as Enter does; false when no button can take a touch.
    bool pressDefaultButton();
    // What a key press and a turn of the wheel at `location` (points) do; the event loop calls these, and
    // so can a test.
    void sendKey(const UIKey& key);
    void sendScrollWheel(CGPoint location, CGPoint lines);
    // Pixels per point of the last frame: 1, or 2 on a high-density display.
    double scale() const { return scale_; }
    // Frames drawn so far.
    std::uint64_t framesDrawn() const { return frames_; }
    CGSize size() const { return size_; }

private:
    struct Native;
    explicit UIWindow(std::unique_ptr<Native> native, CGSize size);
    void handle(const void* event);
    void requestClose();
    void draw();
    void followWindowSize();

    std::unique_ptr<Native> native_;
    CGSize size_;
    std::shared_ptr<UIView> root_;
    std::optional<UITouchRouter> router_;
    std::function<void()> closeHandler_;
    std::uint64_t drawnGeneration_ = 0;
    std::uint64_t frames_ = 0;
    bool pressed_ = false;
    CGPoint pointer_{};
    double scale_ = 1;
};
