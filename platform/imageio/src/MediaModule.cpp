/*
 * Finds the media library at run time, checks that its table carries the version this code was
 * built with, and keeps the table's address for the life of the process. The search runs once,
 * inside get(), from the nearest place to the most general. Its outcome, null included, is
 * published through one atomic pointer, which loaded() reads without starting a search.
 */
#include "MediaModule.hpp"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

using vistello::Error;

namespace {

constexpr const char* kModuleName = "libfotavia-media.so";

std::atomic<const MediaModule*> table{nullptr};

const MediaModule* open(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return nullptr;
    }
    // Never closed: images and codec state made by the module live until the process ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call through the table.
    if (!handle) {
        return nullptr;
    }
    auto entry = reinterpret_cast<const MediaModule* (*)()>(dlsym(handle, "fotavia_media_module"));
    const MediaModule* found = entry ? entry() : nullptr;
    // A table of another version may have other fields or signatures, so it is refused before any
    // function pointer in it is used.
    if (!found || found->version != MediaModule::kVersion) {
        return nullptr;
    }
    return found;
}

} // namespace

const MediaModule* MediaModule::get()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const MediaModule* found = nullptr;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&MediaModule::get), &info) != 0 && info.dli_fname) {
            found = open(std::filesystem::path(info.dli_fname).parent_path() / "fotavia" / kModuleName);
        }
#ifdef FOTAVIA_MEDIA_MODULE_INSTALL_PATH
        if (!found) { // programs installed in <prefix>/bin
            found = open(FOTAVIA_MEDIA_MODULE_INSTALL_PATH);
        }
#endif
#ifdef FOTAVIA_MEDIA_MODULE_BUILD_PATH
        if (!found) {
            found = open(FOTAVIA_MEDIA_MODULE_BUILD_PATH);
        }
#endif
        // A failed search is stored as null and not repeated within this process.
        table.store(found, std::memory_order_release);
    });
    return table.load(std::memory_order_acquire);
}

const MediaModule* MediaModule::loaded()
{
    return table.load(std::memory_order_acquire);
}

Error MediaModule::missing(const char* operation)
{
    return Error::fromMessage(operation, std::string("the media module ") + kModuleName +
                                             " (libvips and FFmpeg) could not be found or loaded");
}
