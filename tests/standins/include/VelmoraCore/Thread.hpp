/*
 * Runs work on the main thread: in place when the caller is already there, otherwise through a
 * synchronous call on the main queue.
 */
#pragma once

#include <Foundation/Dispatch.hpp>

#include <functional>

namespace VelmoraCore {
inline void mainThread(const std::function<void()>& work)
{
    if (isMainThread()) {
        work();
    } else {
        DispatchQueue::main().sync(work);
    }
}
}  // namespace VelmoraCore
