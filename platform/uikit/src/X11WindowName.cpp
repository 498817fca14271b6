/*
 * Converts a UTF-8 title into an X text property and sends it as the window's name, through Xlib
 * functions held in one process-wide table. The first call fills that table; a failed load or
 * lookup is remembered in it, so later calls return the same error without trying again. Success
 * means the request was sent, not that the X server accepted it.
 */
#include "X11WindowName.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <memory>

using vistello::Error;
using vistello::Result;

namespace {

constexpr const char* kXlibLibrary = "libX11.so.6";

struct Xlib {
    decltype(&::Xutf8TextListToTextProperty) textListToTextProperty = nullptr;
    decltype(&::XSetWMName) setWMName = nullptr;
    decltype(&::XFree) free = nullptr;
    decltype(&::XFlush) flush = nullptr;
    std::string error;

    // Looked up once; the library stays loaded for the process, as the windowing library keeps it.
    static const Xlib& shared()
    {
        static const Xlib* xlib = new Xlib();
        return *xlib;
    }

private:
    Xlib()
    {
        void* handle = ::dlopen(kXlibLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            error = std::string("cannot load ") + kXlibLibrary + ": " + (reason != nullptr ? reason : "");
            return;
        }
        const auto lookup = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(handle, name));
            // Keeps the first missing name. An empty error therefore means that every pointer is
            // set, which setX11WindowName relies on.
            if (entry == nullptr && error.empty()) {
                error = std::string(kXlibLibrary) + " has no " + name;
            }
        };
        lookup(textListToTextProperty, "Xutf8TextListToTextProperty");
        lookup(setWMName, "XSetWMName");
        lookup(free, "XFree");
        lookup(flush, "XFlush");
    }
};

} // namespace

Result<void> setX11WindowName(void* display, unsigned long window, const std::string& title)
{
    const Xlib& xlib = Xlib::shared();
    if (!xlib.error.empty()) {
        return Error::fromMessage("dlopen", xlib.error).within("cannot name the window");
    }
    auto* x = static_cast<Display*>(display);
    std::string text = title;
    char* list[] = {text.data()};
    XTextProperty property{};
    // Characters that no compound-text charset holds come out as '?'; the status counts them.
    const int status = xlib.textListToTextProperty(x, list, 1, XStdICCTextStyle, &property);
    // Only negative values are failures: a title with two unconvertible characters gives 2 and is
    // still set.
    if (status < 0) {
        return Error::fromMessage("Xutf8TextListToTextProperty", "status " + std::to_string(status))
            .within("cannot encode the window's name");
    }
    const auto release = [&xlib](unsigned char* value) {
        if (value != nullptr) {
            xlib.free(value);
        }
    };
    // Xlib allocated these bytes, so XFree must release them, and only after XSetWMName has read
    // them.
    const std::unique_ptr<unsigned char, decltype(release)> value(property.value, release);
    xlib.setWMName(x, window, &property);
    // XSetWMName only queues its request; without a flush it could sit in the client's buffer.
    xlib.flush(x);
    return Result<void>::success();
}
