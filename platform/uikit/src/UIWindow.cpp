#include "UIKit/UIWindow.hpp"

#include "CairoImage.hpp"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// SDL's video subsystem, started on first use. It stays up until the process ends: shutting it down
// unloads the window-system libraries it opened, whose own allocations then lose their owners.
struct VideoSubsystem {
    bool started = false;
    VideoSubsystem()
    {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The card is drawn in memory; hand the pixels to the window system directly, without a GPU
        // renderer (and its threads) in between.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // A click that focuses the window is a click too; otherwise one arriving just after the focus
        // is dropped.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        started = SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
};

int clampedPixels(double points)
{
    if (!std::isfinite(points)) {
        return 1;
    }
    return static_cast<int>(std::clamp(std::ceil(points), 1.0, 16384.0));
}
}  // namespace

struct UIWindow::Native {
    VideoSubsystem video;
    SDL_Window* window = nullptr;
    std::unique_ptr<SurfaceHandle> canvas;

    ~Native()
    {
        canvas.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
    }
};

bool UIWindow::displayAvailable()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

std::unique_ptr<UIWindow> UIWindow::open(const std::string& title, CGSize size, std::string* error)
{
    auto native = std::make_unique<Native>();
    if (!native->video.started) {
        if (error != nullptr) {
            *error = std::string("cannot start the video system: ") + SDL_GetError();
        }
        return nullptr;
    }
    native->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      clampedPixels(size.width), clampedPixels(size.height),
                                      SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (native->window == nullptr) {
        if (error != nullptr) {
            *error = std::string("cannot open a window: ") + SDL_GetError();
        }
        return nullptr;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(native->window, &w, &h);
    return std::unique_ptr<UIWindow>(new UIWindow(std::move(native), CGSize{double(w), double(h)}));
}

UIWindow::UIWindow(std::unique_ptr<Native> native, CGSize size) : native_(std::move(native)), size_(size) {}

UIWindow::~UIWindow() = default;

void UIWindow::setRootView(std::shared_ptr<UIView> root)
{
    root_ = std::move(root);
    router_.reset();
    pressed_ = false;
    if (root_) {
        root_->setFrame({{0, 0}, size_});
        router_.emplace(root_);
    }
    drawnGeneration_ = 0;
}

void UIWindow::resize(CGSize size)
{
    SDL_SetWindowSize(native_->window, clampedPixels(size.width), clampedPixels(size.height));
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(native_->window, &w, &h);
    size_ = {double(std::max(1, w)), double(std::max(1, h))};
    if (root_) {
        root_->setFrame({{0, 0}, size_});
    }
    drawnGeneration_ = 0;
}

void UIWindow::processEvents(std::chrono::steady_clock::duration timeout)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(std::clamp<long long>(ms, 0, 1000))) == 1) {
        handle(&event);
        while (SDL_PollEvent(&event) == 1) {
            handle(&event);
        }
    }
}

void UIWindow::handle(const void* raw)
{
    const auto& event = *static_cast<const SDL_Event*>(raw);
    switch (event.type) {
    case SDL_QUIT:
        if (closeHandler_) {
            auto handler = closeHandler_;
            handler();
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (closeHandler_) {
                auto handler = closeHandler_;
                handler();
            }
        } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            size_ = {double(std::max(1, event.window.data1)), double(std::max(1, event.window.data2))};
            if (root_) {
                root_->setFrame({{0, 0}, size_});
            }
            drawnGeneration_ = 0;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            drawnGeneration_ = 0;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT && router_) {
            pressed_ = true;
            router_->press({double(event.button.x), double(event.button.y)});
        }
        break;
    case SDL_MOUSEMOTION:
        if (pressed_ && router_) {
            router_->move({double(event.motion.x), double(event.motion.y)});
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT && pressed_ && router_) {
            pressed_ = false;
            router_->release({double(event.button.x), double(event.button.y)});
        }
        break;
    default:
        break;
    }
}

bool UIWindow::redrawIfNeeded()
{
    if (!root_) {
        return false;
    }
    root_->layoutIfNeeded();
    const std::uint64_t generation = UIView::displayGeneration();
    if (generation == drawnGeneration_ && !UIView::hasRunningAnimations()) {
        return false;
    }
    draw();
    drawnGeneration_ = UIView::displayGeneration();
    return true;
}

void UIWindow::draw()
{
    SDL_Surface* target = SDL_GetWindowSurface(native_->window);
    if (target == nullptr) {
        return;
    }
    const int w = target->w;
    const int h = target->h;
    // On a high-density display the window's surface has more pixels than the window has points: draw
    // the tree at that whole-number ratio (2x on the usual such displays).
    scale_ = std::max(1.0, std::round(double(w) / std::max(1.0, size_.width)));
    auto& canvas = native_->canvas;
    if (!canvas || cairo_image_surface_get_width(canvas->surface) != w ||
        cairo_image_surface_get_height(canvas->surface) != h) {
        canvas = std::make_unique<SurfaceHandle>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    }
    {
        CGContext context(cairo_create(canvas->surface));
        cairo_t* cr = context.handle();
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_scale(cr, scale_, scale_);
        root_->drawHierarchy(context);
    }
    cairo_surface_flush(canvas->surface);
    const bool locked = SDL_MUSTLOCK(target) ? SDL_LockSurface(target) == 0 : true;
    if (locked) {
        // Painted over opaque black, so premultiplied and straight alpha agree.
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, cairo_image_surface_get_data(canvas->surface),
                          cairo_image_surface_get_stride(canvas->surface), target->format->format, target->pixels,
                          target->pitch);
        if (SDL_MUSTLOCK(target)) {
            SDL_UnlockSurface(target);
        }
        SDL_UpdateWindowSurface(native_->window);
        ++frames_;
    }
}
