#pragma once

#include "Foundation/Dispatch.hpp"

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace VelmoraCore {

// Runs `work` on the main thread and returns after it has run: inline when called on the main thread
// (also when nested inside such work), otherwise by a synchronous hand-over to the main queue, which
// blocks the caller until the main thread has run it in queue order. The caller must not be something
// the main thread is itself waiting for.
template <class F>
    requires std::invocable<F&> && std::is_void_v<std::invoke_result_t<F&>>
void mainThread(F&& work)
{
    if (vistello::isMainThread()) {
        work();
        return;
    }
    vistello::DispatchQueue::main().sync([&work] { work(); });
}

// As above, returning what the work returned.
template <class F>
    requires std::invocable<F&> && (!std::is_void_v<std::invoke_result_t<F&>>)
std::remove_cvref_t<std::invoke_result_t<F&>> mainThread(F&& work)
{
    std::optional<std::remove_cvref_t<std::invoke_result_t<F&>>> slot;
    mainThread([&] { slot.emplace(work()); });
    return std::move(*slot);
}

} // namespace VelmoraCore
