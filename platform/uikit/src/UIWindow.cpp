#include "UIKit/UIWindow.hpp"

#include "CairoImage.hpp"
#include "UIKit/UITouchRouter.hpp"

#include <SDL.h>
#include <cairo.h>

#include <Foundation/RunLoop.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>

struct UIWindow::Native {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::unique_ptr<SurfaceHandle> surface;
    std::unique_ptr<UITouchRouter> touches;
    bool pressed = false;
    bool open = false;

    ~Native()
    {
        if (texture != nullptr) {
            SDL_DestroyTexture(texture);
        }
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
};

UIWindow::UIWindow(std::string title, CGSize size)
    : native_(std::make_unique<Native>()),
      title_(std::move(title)), size_{std::clamp(std::isfinite(size.width) ? size.width : 1.0, 1.0, 8192.0),
                                      std::clamp(std::isfinite(size.height) ? size.height : 1.0, 1.0, 8192.0)}
{
}

UIWindow::~UIWindow()
{
    if (native_->open) {
        RunLoop::main().setIdleHook(nullptr);
    }
}

void UIWindow::setRootView(std::shared_ptr<UIView> root)
{
    root_ = std::move(root);
    native_->touches = root_ ? std::make_unique<UITouchRouter>(root_) : nullptr;
    if (root_) {
        root_->setFrame({{0, 0}, size_});
    }
    drawnGeneration_ = 0;
}

bool UIWindow::show(std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error != nullptr) {
            *error = what + ": " + SDL_GetError();
        }
        native_ = std::make_unique<Native>();
        return false;
    };
    if (native_->open) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error != nullptr) {
            *error = std::string("cannot open a display: ") + SDL_GetError();
        }
        return false;
    }
    native_->window =
        SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(size_.width),
                         static_cast<int>(size_.height), SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (native_->window == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("cannot create a window");
    }
    native_->renderer = SDL_CreateRenderer(native_->window, -1, 0);
    if (native_->renderer == nullptr) {
        native_->renderer = SDL_CreateRenderer(native_->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (native_->renderer == nullptr) {
        return fail("cannot draw into the window");
    }
    native_->open = true;
    resize(size_);
    RunLoop::main().setIdleHook([this](RunLoop::Clock::duration wait) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        // Animations and the spinner need frames even when no event arrives.
        pump(static_cast<int>(std::clamp<long long>(ms, 0, 16)));
    });
    return true;
}

bool UIWindow::isOpen() const
{
    return native_->open;
}

void UIWindow::close()
{
    if (native_->open) {
        RunLoop::main().setIdleHook(nullptr);
    }
    native_ = std::make_unique<Native>();
}

void UIWindow::resize(CGSize size)
{
    size_ = {std::max(1.0, size.width), std::max(1.0, size.height)};
    if (!native_->open) {
        return;
    }
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(native_->window, &w, &h);
    if (w != static_cast<int>(size_.width) || h != static_cast<int>(size_.height)) {
        SDL_SetWindowSize(native_->window, static_cast<int>(size_.width), static_cast<int>(size_.height));
    }
    SDL_GetRendererOutputSize(native_->renderer, &pw, &ph);
    if (pw <= 0 || ph <= 0) {
        pw = static_cast<int>(size_.width);
        ph = static_cast<int>(size_.height);
    }
    scale_ = std::max(1.0, std::round(pw / size_.width));
    pw = static_cast<int>(std::ceil(size_.width * scale_));
    ph = static_cast<int>(std::ceil(size_.height * scale_));
    if (pw != native_->pixelWidth || ph != native_->pixelHeight) {
        if (native_->texture != nullptr) {
            SDL_DestroyTexture(native_->texture);
        }
        native_->texture =
            SDL_CreateTexture(native_->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
        native_->surface = std::make_unique<SurfaceHandle>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
        native_->pixelWidth = pw;
        native_->pixelHeight = ph;
    }
    if (root_) {
        root_->setFrame({{0, 0}, size_});
    }
    drawnGeneration_ = 0;
}

void UIWindow::pump(int maxWaitMs)
{
    if (!native_->open) {
        return;
    }
    handleEvents(maxWaitMs);
    if (native_->open && (drawnGeneration_ != UIView::displayGeneration() || UIView::hasRunningAnimations())) {
        redraw();
    }
}

void UIWindow::handleEvents(int waitMs)
{
    SDL_Event event;
    bool have = waitMs > 0 ? SDL_WaitEventTimeout(&event, waitMs) != 0 : SDL_PollEvent(&event) != 0;
    while (have && native_->open) {
        const CGPoint point{double(event.button.x), double(event.button.y)};
        switch (event.type) {
        case SDL_QUIT:
            close();
            return;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                resize({double(event.window.data1), double(event.window.data2)});
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT && native_->touches) {
                native_->pressed = true;
                native_->touches->press(point);
            }
            break;
        case SDL_MOUSEMOTION:
            if (native_->pressed && native_->touches) {
                native_->touches->move({double(event.motion.x), double(event.motion.y)});
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT && native_->pressed && native_->touches) {
                native_->pressed = false;
                native_->touches->release(point);
            }
            break;
        default:
            break;
        }
        have = SDL_PollEvent(&event) != 0;
    }
}

void UIWindow::redraw()
{
    drawnGeneration_ = UIView::displayGeneration();
    cairo_surface_t* surface = native_->surface->surface;
    {
        CGContext context(cairo_create(surface));
        cairo_t* cr = context.handle();
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_scale(cr, scale_, scale_);
        if (root_) {
            root_->layoutIfNeeded();
            root_->drawHierarchy(context);
        }
    }
    cairo_surface_flush(surface);
    SDL_UpdateTexture(native_->texture, nullptr, cairo_image_surface_get_data(surface),
                      cairo_image_surface_get_stride(surface));
    SDL_RenderClear(native_->renderer);
    SDL_RenderCopy(native_->renderer, native_->texture, nullptr, nullptr);
    SDL_RenderPresent(native_->renderer);
    ++frames_;
}
