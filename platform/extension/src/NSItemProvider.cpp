/*
 * Keeps an ordered list of typed loaders and answers a load request by running the first matching
 * one on the global queue. The calling thread picks the loader under mutex_ and counts the load;
 * the queued block then runs it, settles the error and the noted failure, sets the thread-local
 * subject and calls the handler. The subject can therefore be read only on the handler's own
 * thread while it runs, whereas the in-flight count is shared by the whole process.
 */
#include "ExtensionKit/NSItemProvider.hpp"

#include "ExtensionKit/UTType.hpp"
#include "Foundation/Dispatch.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/Result.hpp"
#include "Foundation/RunLoop.hpp"

#include <any>
#include <atomic>

using vistello::clearFailure;
using vistello::DispatchQueue;
using vistello::Error;
using vistello::MutexLock;
using vistello::notedFailure;
using vistello::noteFailure;
using vistello::RunLoop;

namespace {
std::atomic<std::size_t> inFlight{0};

// Counts one load from its start until its handler has returned; the main loop is woken at the end so
// that a host waiting on the count notices.
class InFlightLoad {
public:
    InFlightLoad() { inFlight.fetch_add(1); }
    ~InFlightLoad()
    {
        // The count drops before the wake, so the woken main loop already reads the lower value.
        inFlight.fetch_sub(1);
        RunLoop::main().wake();
    }
    InFlightLoad(const InFlightLoad&) = delete;
    InFlightLoad& operator=(const InFlightLoad&) = delete;
};

thread_local std::string loadSubject;

// Names the load for the length of its handler.
class LoadSubject {
public:
    explicit LoadSubject(std::string subject) { loadSubject = std::move(subject); }
    ~LoadSubject() { loadSubject.clear(); }
    LoadSubject(const LoadSubject&) = delete;
    LoadSubject& operator=(const LoadSubject&) = delete;
};

std::string subjectOf(const std::shared_ptr<NSObject>& item, const std::shared_ptr<NSError>& error,
                      const std::string& typeIdentifier)
{
    if (auto url = std::dynamic_pointer_cast<NSURL>(item)) {
        return url->isFileURL() ? url->path() : url->absoluteString();
    }
    if (error) {
        if (auto it = error->userInfo().find(NSFilePathErrorKey); it != error->userInfo().end()) {
            // The pointer form of any_cast gives null for a value of another type, so such an
            // entry falls through to the type text instead of throwing.
            if (const auto* path = std::any_cast<std::string>(&it->second)) {
                return *path;
            }
        }
    }
    return "an item of type " + typeIdentifier;
}
} // namespace

std::string NSItemProvider::currentLoadSubject()
{
    return loadSubject;
}

std::size_t NSItemProvider::loadsInFlight()
{
    return inFlight.load();
}

NSItemProvider::NSItemProvider(std::shared_ptr<NSObject> item, const std::string& typeIdentifier)
{
    // The closure shares ownership of the item, so every load hands out the same object; a null
    // item ends as an item-unavailable error.
    registerItemForTypeIdentifier(typeIdentifier, [item](std::shared_ptr<NSError>&) { return item; });
}

void NSItemProvider::registerItemForTypeIdentifier(const std::string& typeIdentifier, Loader loader)
{
    MutexLock lock(mutex_);
    loaders_.emplace_back(typeIdentifier, std::move(loader));
}

std::vector<std::string> NSItemProvider::registeredTypeIdentifiers() const
{
    MutexLock lock(mutex_);
    std::vector<std::string> types;
    types.reserve(loaders_.size());
    for (const auto& [type, loader] : loaders_) {
        types.push_back(type);
    }
    return types;
}

bool NSItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const
{
    MutexLock lock(mutex_);
    for (const auto& [type, loader] : loaders_) {
        // Conformance is tested from the registered type upwards: a registered public.mp3 answers
        // a request for public.audio, but not the reverse.
        if (UTTypeConformsTo(type, typeIdentifier)) {
            return true;
        }
    }
    return false;
}

void NSItemProvider::loadItemForTypeIdentifier(const std::string& typeIdentifier,
                                               const std::map<std::string, std::string>*,
                                               CompletionHandler completionHandler) const
{
    // Copied out so that the loader runs without mutex_ held; the queued block does not use the
    // provider itself.
    Loader loader;
    {
        MutexLock lock(mutex_);
        for (const auto& [type, candidate] : loaders_) {
            if (UTTypeConformsTo(type, typeIdentifier)) {
                loader = candidate;
                break;
            }
        }
    }
    // Counted before queuing, so time spent waiting in the queue is included. It is held by
    // shared_ptr because std::function needs a copyable callable and InFlightLoad cannot be
    // copied.
    auto counted = std::make_shared<InFlightLoad>();
    DispatchQueue::global().async([loader = std::move(loader), handler = std::move(completionHandler), typeIdentifier,
                                   counted = std::move(counted)]() mutable {
        // Released when this block ends, after the handler has returned.
        auto done = std::move(counted);
        if (!handler) {
            return;
        }
        // A failure left from earlier work would make the notedFailure() check below skip this
        // load's own.
        clearFailure();
        if (!loader) {
            const std::string why = "no item of type " + typeIdentifier;
            noteFailure(Error::fromMessage("", why));
            const LoadSubject subject(subjectOf(nullptr, nullptr, typeIdentifier));
            handler(nullptr, NSError::errorWithDomain(NSItemProviderErrorDomain, NSItemProviderUnavailableCoercionError,
                                                      {{NSLocalizedDescriptionKey, why}}));
            return;
        }
        std::shared_ptr<NSError> error;
        auto item = loader(error);
        // A loader may return null without a reason; one is filled in here because the next step
        // reads the error's description.
        if (!item && !error) {
            error = NSError::errorWithDomain(NSItemProviderErrorDomain, NSItemProviderItemUnavailableError);
        }
        if (!item && !notedFailure()) {
            // A loader outside the platform said why only in its error object.
            noteFailure(Error::fromMessage("", error->localizedDescription()));
        }
        // Declared after `done`, so the subject is cleared before the count drops.
        const LoadSubject subject(subjectOf(item, error, typeIdentifier));
        handler(item, error);
    });
}
