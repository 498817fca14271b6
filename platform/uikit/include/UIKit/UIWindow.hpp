#pragma once

#include "UIKit/UIView.hpp"

#include <Foundation/CGGeometry.hpp>
#include <memory>
#include <string>

// A desktop window showing a root view. The mouse acts as a single touch; resizing the window resizes
// the root view and lays it out again; on a high-density display the tree is drawn at 2x (the window's
// pixel-to-point ratio). The window polls its events from the main run loop's idle hook and redraws when
// something visible changed or an animation runs. One window per process; main thread only.
class UIWindow {
public:
    UIWindow(std::string title, CGSize size);
    ~UIWindow();
    UIWindow(const UIWindow&) = delete;
    UIWindow& operator=(const UIWindow&) = delete;

    void setRootView(std::shared_ptr<UIView> root);
    const std::shared_ptr<UIView>& rootView() const { return root_; }

    // Opens the window; false, with `error` saying why, when no display can be used (callers then render
    // offscreen instead).
    bool show(std::string* error = nullptr);
    // False once the user closed the window (or before show).
    bool isOpen() const;
    void close();

    // Handles pending window events and redraws if needed, waiting at most `maxWaitMs` for an event.
    void pump(int maxWaitMs = 0);
    // Resizes as a user would, in points.
    void resize(CGSize size);

    CGSize size() const { return size_; }
    double scale() const { return scale_; }
    int framesDrawn() const { return frames_; }

private:
    void handleEvents(int waitMs);
    void redraw();
    struct Native;
    std::unique_ptr<Native> native_;
    std::string title_;
    CGSize size_;
    double scale_ = 1;
    std::shared_ptr<UIView> root_;
    std::uint64_t drawnGeneration_ = 0;
    int frames_ = 0;
};
