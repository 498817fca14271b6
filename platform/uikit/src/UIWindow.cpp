#include "UIKit/UIWindow.hpp"

#include "CairoImage.hpp"
#include "FrameReport.hpp"
#include "ImageSurface.hpp"
#include "UIKit/UIButton.hpp"
#include "X11WindowName.hpp"

#include <SDL.h>
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

// Last: with the X11 back end it brings in the X headers, whose macros (None, Bool, Status) nothing
// after it should see.
#include <SDL_syswm.h>

using vistello::Error;
using vistello::Result;

namespace {

// The windowing library, opened on first use instead of linked: it pulls in the window system's, audio
// and message-bus libraries, which a program that stays headless should not load at start. The header
// gives the types; each entry point below is looked up by name.
#define UIWINDOW_SDL_FUNCTIONS(X)                                                                                      \
    X(SDL_SetHint)                                                                                                     \
    X(SDL_WasInit)                                                                                                     \
    X(SDL_InitSubSystem)                                                                                               \
    X(SDL_GetError)                                                                                                    \
    X(SDL_CreateWindow)                                                                                                \
    X(SDL_DestroyWindow)                                                                                               \
    X(SDL_ShowWindow)                                                                                                  \
    X(SDL_GetWindowWMInfo)                                                                                             \
    X(SDL_GetWindowSize)                                                                                               \
    X(SDL_SetWindowSize)                                                                                               \
    X(SDL_SetWindowPosition)                                                                                           \
    X(SDL_SetWindowIcon)                                                                                               \
    X(SDL_GetWindowDisplayIndex)                                                                                       \
    X(SDL_GetDisplayUsableBounds)                                                                                      \
    X(SDL_WaitEventTimeout)                                                                                            \
    X(SDL_PollEvent)                                                                                                   \
    X(SDL_GetWindowSurface)                                                                                            \
    X(SDL_LockSurface)                                                                                                 \
    X(SDL_UnlockSurface)                                                                                               \
    X(SDL_ConvertPixels)                                                                                               \
    X(SDL_UpdateWindowSurface)                                                                                         \
    X(SDL_CreateRGBSurfaceWithFormatFrom)                                                                              \
    X(SDL_FreeSurface)

constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

struct LoadedLibrary {
    void* handle = nullptr;
    std::string error;
};

// Loading the library (some forty shared libraries with it) is started on a worker thread by `prepare`,
// or here by the first window; either way it runs once.
LoadedLibrary loadLibrary()
{
    LoadedLibrary library;
    library.handle = ::dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* reason = ::dlerror();
        library.error = reason != nullptr ? reason : "";
    }
    return library;
}

std::shared_future<LoadedLibrary> libraryLoad()
{
    static const std::shared_future<LoadedLibrary> load = std::async(std::launch::async, loadLibrary).share();
    return load;
}

// The X-macro arguments are names spliced into declarations, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
struct Sdl {
#define UIWINDOW_SDL_MEMBER(name) decltype(&::name) name = nullptr;
    UIWINDOW_SDL_FUNCTIONS(UIWINDOW_SDL_MEMBER)
#undef UIWINDOW_SDL_MEMBER
    std::string error;
    bool videoStarted = false;

    // Loaded and started once; stays until the process ends: shutting the video subsystem down unloads
    // the window-system libraries it opened, whose own allocations then lose their owners.
    static Sdl& shared()
    {
        static Sdl* sdl = new Sdl();
        return *sdl;
    }

private:
    Sdl()
    {
        const LoadedLibrary& loaded = libraryLoad().get();
        void* handle = loaded.handle;
        const char* library = kSdlLibrary;
        if (handle == nullptr) {
            error = std::string("cannot load the windowing library ") + library + ": " + loaded.error;
            return;
        }
#define UIWINDOW_SDL_LOOKUP(name)                                                                                      \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                                \
    if (name == nullptr) {                                                                                             \
        error = std::string(library) + " has no " #name;                                                               \
        return;                                                                                                        \
    }
        UIWINDOW_SDL_FUNCTIONS(UIWINDOW_SDL_LOOKUP)
#undef UIWINDOW_SDL_LOOKUP
        // NOLINTEND(bugprone-macro-parentheses)
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The card is drawn in memory; hand the pixels to the window system directly, without a GPU
        // renderer (and its threads) in between.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // A click that focuses the window is a click too; otherwise one arriving just after the focus
        // is dropped.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // A window that asks for one answer is a dialog to the window manager: no maximise or minimise
        // buttons, kept above, not listed as an application's main window.
        SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
        // Only the window systems the environment names: otherwise, when that display cannot be reached,
        // the library falls back to its offscreen driver and a program runs a window nobody sees.
        // SDL_VIDEODRIVER, when set, still decides (the environment outranks the hint).
        std::string drivers;
        for (const auto& [variable, driver] : {std::pair{"DISPLAY", "x11"}, std::pair{"WAYLAND_DISPLAY", "wayland"}}) {
            const char* value = std::getenv(variable);
            if (value != nullptr && *value != '\0') {
                drivers += (drivers.empty() ? "" : ",") + std::string(driver);
            }
        }
        if (!drivers.empty()) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
        videoStarted = SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!videoStarted) {
            error = std::string("cannot start the video system: ") + SDL_GetError();
        }
    }
};

int clampedPixels(double points)
{
    if (!std::isfinite(points)) {
        return 1;
    }
    return static_cast<int>(std::clamp(std::ceil(points), 1.0, 16384.0));
}

bool isWithin(const UIView* view, const UIView* ancestor)
{
    std::shared_ptr<UIView> holder; // keeps each ancestor alive while it is looked at
    for (const UIView* current = view; current != nullptr; current = holder.get()) {
        if (current == ancestor) {
            return true;
        }
        holder = current->superview();
    }
    return false;
}

// The first button, in tree order, whose centre hit-tests to itself: visible, enabled and not covered.
std::shared_ptr<UIButton> defaultButton(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& root,
                                        CGPoint& centre)
{
    if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
        const CGRect b = button->bounds();
        const CGPoint point = button->convertPointToView({b.midX(), b.midY()}, root.get());
        auto hit = root->hitTest(point);
        if (hit && isWithin(hit.get(), button.get())) {
            centre = point;
            return button;
        }
    }
    for (const auto& child : view->subviews()) {
        if (auto found = defaultButton(child, root, centre)) {
            return found;
        }
    }
    return nullptr;
}

// The keys views are told about; others are left to the window system.
std::optional<UIKey> keyFrom(const SDL_KeyboardEvent& event)
{
    UIKey key;
    switch (event.keysym.sym) {
    case SDLK_ESCAPE:
        key.keyCode = UIKeyboardHIDUsage::keyboardEscape;
        break;
    case SDLK_RETURN:
        key.keyCode = UIKeyboardHIDUsage::keyboardReturnOrEnter;
        break;
    case SDLK_KP_ENTER:
        key.keyCode = UIKeyboardHIDUsage::keypadEnter;
        break;
    case SDLK_SPACE:
        key.keyCode = UIKeyboardHIDUsage::keyboardSpacebar;
        break;
    case SDLK_UP:
        key.keyCode = UIKeyboardHIDUsage::keyboardUpArrow;
        break;
    case SDLK_DOWN:
        key.keyCode = UIKeyboardHIDUsage::keyboardDownArrow;
        break;
    case SDLK_LEFT:
        key.keyCode = UIKeyboardHIDUsage::keyboardLeftArrow;
        break;
    case SDLK_RIGHT:
        key.keyCode = UIKeyboardHIDUsage::keyboardRightArrow;
        break;
    case SDLK_PAGEUP:
        key.keyCode = UIKeyboardHIDUsage::keyboardPageUp;
        break;
    case SDLK_PAGEDOWN:
        key.keyCode = UIKeyboardHIDUsage::keyboardPageDown;
        break;
    case SDLK_HOME:
        key.keyCode = UIKeyboardHIDUsage::keyboardHome;
        break;
    case SDLK_END:
        key.keyCode = UIKeyboardHIDUsage::keyboardEnd;
        break;
    default:
        return std::nullopt;
    }
    const auto mod = event.keysym.mod;
    key.modifierFlags =
        ((mod & KMOD_SHIFT) != 0 ? UIKeyModifierShift : 0) | ((mod & KMOD_CTRL) != 0 ? UIKeyModifierControl : 0) |
        ((mod & KMOD_ALT) != 0 ? UIKeyModifierAlternate : 0) | ((mod & KMOD_GUI) != 0 ? UIKeyModifierCommand : 0);
    key.isRepeat = event.repeat != 0;
    return key;
}

} // namespace

struct UIWindow::Native {
    SDL_Window* window = nullptr;
    std::unique_ptr<SurfaceHandle> canvas;

    ~Native()
    {
        canvas.reset();
        if (window != nullptr) {
            Sdl::shared().SDL_DestroyWindow(window);
        }
    }
};

void UIWindow::prepare()
{
    libraryLoad();
}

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

CGSize UIWindow::fittedSize(CGSize preferred, CGSize usable, double minimumWidth)
{
    const double maxWidth = std::max(1.0, std::floor(usable.width * 0.9));
    const double maxHeight = std::max(1.0, std::floor(usable.height * 0.9));
    if (!(preferred.width > 0) || !(preferred.height > 0) || !std::isfinite(preferred.width) ||
        !std::isfinite(preferred.height)) {
        return {maxWidth, maxHeight};
    }
    const double scale = std::min({1.0, maxWidth / preferred.width, maxHeight / preferred.height});
    double width = std::floor(preferred.width * scale);
    double height = std::floor(preferred.height * scale);
    // A very short screen would leave a sliver: keep a usable width and let only the height shrink.
    const double floorWidth = std::min({minimumWidth, preferred.width, maxWidth});
    if (width < floorWidth) {
        width = std::floor(floorWidth);
        height = std::min(std::floor(preferred.height), maxHeight);
    }
    return {std::max(1.0, width), std::max(1.0, height)};
}

Result<std::unique_ptr<UIWindow>> UIWindow::open(const std::string& title, CGSize size)
{
    Sdl& sdl = Sdl::shared();
    if (!sdl.videoStarted) {
        return Error::fromMessage("", sdl.error);
    }
    auto native = std::make_unique<Native>();
    // Hidden until sized and centred on the screen it landed on, so it never shows at the wrong place.
    native->window = sdl.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          clampedPixels(size.width), clampedPixels(size.height),
                                          SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (native->window == nullptr) {
        return Error::fromMessage("SDL_CreateWindow", sdl.SDL_GetError()).within("cannot open a window");
    }
    // The windowing library names an X window in UTF-8 (_NET_WM_NAME) and, for the older name property,
    // in the locale's encoding, which garbles any title outside it: set that one as the window system
    // defines it. Should that fail, the window keeps the name it has: still the window the user needs.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdl.SDL_GetWindowWMInfo(native->window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        static_cast<void>(setX11WindowName(info.info.x11.display, info.info.x11.window, title));
    }
    auto window = std::unique_ptr<UIWindow>(new UIWindow(std::move(native), size));
    window->setContentSize(size);
    return window;
}

void UIWindow::setContentSize(CGSize size)
{
    Sdl& sdl = Sdl::shared();
    SDL_Window* window = native_->window;
    const int display = std::max(0, sdl.SDL_GetWindowDisplayIndex(window));
    SDL_Rect usable{};
    if (sdl.SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const CGSize fitted = fittedSize(size, {double(usable.w), double(usable.h)});
        sdl.SDL_SetWindowSize(window, clampedPixels(fitted.width), clampedPixels(fitted.height));
        sdl.SDL_SetWindowPosition(window, usable.x + (usable.w - clampedPixels(fitted.width)) / 2,
                                  usable.y + (usable.h - clampedPixels(fitted.height)) / 2);
    } else {
        sdl.SDL_SetWindowSize(window, clampedPixels(size.width), clampedPixels(size.height));
        sdl.SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    }
    followWindowSize();
}

void UIWindow::show()
{
    Sdl::shared().SDL_ShowWindow(native_->window);
    followWindowSize();
}

void UIWindow::followWindowSize()
{
    int w = 0;
    int h = 0;
    Sdl::shared().SDL_GetWindowSize(native_->window, &w, &h);
    size_ = {double(std::max(1, w)), double(std::max(1, h))};
    if (root_) {
        root_->setFrame({{0, 0}, size_});
    }
    drawnGeneration_ = 0;
}

UIWindow::UIWindow(std::unique_ptr<Native> native, CGSize size) : native_(std::move(native)), size_(size) {}

UIWindow::~UIWindow() = default;

Result<void> UIWindow::setIcon(const std::string& pngPath)
{
    SurfaceHandle png(cairo_image_surface_create_from_png(pngPath.c_str()));
    if (cairo_surface_status(png.surface) != CAIRO_STATUS_SUCCESS) {
        return Error::fromMessage("cairo_image_surface_create_from_png",
                                  cairo_status_to_string(cairo_surface_status(png.surface)), pngPath)
            .within("cannot read the icon " + pngPath);
    }
    if (cairo_image_surface_get_format(png.surface) != CAIRO_FORMAT_ARGB32) {
        return Error::fromMessage("cairo_image_surface_get_format", "it has no alpha channel", pngPath)
            .within("the icon " + pngPath);
    }
    cairo_surface_flush(png.surface);
    const int w = cairo_image_surface_get_width(png.surface);
    const int h = cairo_image_surface_get_height(png.surface);
    const int stride = cairo_image_surface_get_stride(png.surface);
    unsigned char* data = cairo_image_surface_get_data(png.surface);
    // The drawing library keeps colours premultiplied by alpha; the window system wants them straight.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t pixel = row[x];
            const std::uint32_t alpha = pixel >> 24;
            if (alpha != 0 && alpha != 255) {
                auto straight = [&](int shift) {
                    return std::min(255u, (((pixel >> shift) & 0xFF) * 255 + alpha / 2) / alpha);
                };
                row[x] = alpha << 24 | straight(16) << 16 | straight(8) << 8 | straight(0);
            }
        }
    }
    Sdl& sdl = Sdl::shared();
    SDL_Surface* icon = sdl.SDL_CreateRGBSurfaceWithFormatFrom(data, w, h, 32, stride, SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr) {
        return Error::fromMessage("SDL_CreateRGBSurfaceWithFormatFrom", sdl.SDL_GetError(), pngPath)
            .within("cannot use the icon " + pngPath);
    }
    sdl.SDL_SetWindowIcon(native_->window, icon);
    sdl.SDL_FreeSurface(icon);
    return Result<void>::success();
}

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
    Sdl::shared().SDL_SetWindowSize(native_->window, clampedPixels(size.width), clampedPixels(size.height));
    followWindowSize();
}

bool UIWindow::pressDefaultButton()
{
    if (!root_ || !router_ || pressed_) {
        return false;
    }
    root_->layoutIfNeeded();
    CGPoint centre{};
    if (!defaultButton(root_, root_, centre)) {
        return false;
    }
    router_->tap(centre);
    return true;
}

void UIWindow::requestClose()
{
    if (closeHandler_) {
        auto handler = closeHandler_;
        handler();
    }
}

void UIWindow::processEvents(std::chrono::steady_clock::duration timeout)
{
    Sdl& sdl = Sdl::shared();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    SDL_Event event;
    if (sdl.SDL_WaitEventTimeout(&event, static_cast<int>(std::clamp<long long>(ms, 0, 1000))) == 1) {
        handle(&event);
        while (sdl.SDL_PollEvent(&event) == 1) {
            handle(&event);
        }
    }
}

void UIWindow::handle(const void* raw)
{
    const auto& event = *static_cast<const SDL_Event*>(raw);
    switch (event.type) {
    case SDL_QUIT:
        requestClose();
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            requestClose();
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
    case SDL_KEYDOWN:
        if (const auto key = keyFrom(event.key)) {
            sendKey(*key);
        }
        break;
    case SDL_MOUSEWHEEL: {
        // Fractions from touchpads where the library has them, whole notches otherwise.
        double x = event.wheel.preciseX != 0 ? double(event.wheel.preciseX) : double(event.wheel.x);
        double y = event.wheel.preciseY != 0 ? double(event.wheel.preciseY) : double(event.wheel.y);
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            x = -x;
            y = -y;
        }
        sendScrollWheel(pointer_, {x, y});
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT && router_) {
            pressed_ = true;
            pointer_ = {double(event.button.x), double(event.button.y)};
            router_->press({double(event.button.x), double(event.button.y)});
        }
        break;
    case SDL_MOUSEMOTION:
        pointer_ = {double(event.motion.x), double(event.motion.y)};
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

void UIWindow::sendKey(const UIKey& key)
{
    auto responder = UIView::firstResponder();
    if (responder && root_ && isWithin(responder.get(), root_.get()) && responder->pressesBegan(key)) {
        return;
    }
    if (key.isRepeat) {
        return;
    }
    switch (key.keyCode) {
    case UIKeyboardHIDUsage::keyboardEscape:
        requestClose();
        break;
    case UIKeyboardHIDUsage::keyboardReturnOrEnter:
    case UIKeyboardHIDUsage::keypadEnter:
    case UIKeyboardHIDUsage::keyboardSpacebar:
        pressDefaultButton();
        break;
    default:
        break;
    }
}

void UIWindow::sendScrollWheel(CGPoint location, CGPoint lines)
{
    if (!root_) {
        return;
    }
    root_->layoutIfNeeded();
    if (auto view = root_->hitTest(location)) {
        view->scrollWheel(lines);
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
    Sdl& sdl = Sdl::shared();
    SDL_Surface* target = sdl.SDL_GetWindowSurface(native_->window);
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
        canvas = std::make_unique<SurfaceHandle>(createImageSurface(w, h));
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
    const bool locked = SDL_MUSTLOCK(target) ? sdl.SDL_LockSurface(target) == 0 : true;
    if (locked) {
        // Painted over opaque black, so premultiplied and straight alpha agree.
        sdl.SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, cairo_image_surface_get_data(canvas->surface),
                              cairo_image_surface_get_stride(canvas->surface), target->format->format, target->pixels,
                              target->pitch);
        if (SDL_MUSTLOCK(target)) {
            sdl.SDL_UnlockSurface(target);
        }
        sdl.SDL_UpdateWindowSurface(native_->window);
        ++frames_;
        reportFrameDrawn();
    }
}
