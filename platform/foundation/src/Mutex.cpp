/*
 * Ends in fatalError when the calling thread lacks the mutex.
 */
#include "Foundation/Mutex.hpp"

#include "Foundation/FatalError.hpp"

void Mutex::assertHeld() const
{
    if (!heldByThisThread()) {
        fatalError("a path that needs its mutex held was entered without it");
    }
}
