#pragma once

#include "Foundation/Mutex.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSObject.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One shared thing, offered under one or more type identifiers. Loading runs the registered loader on
// the global background queue and calls the completion handler exactly once there, with an item or an
// error (never both absent).
class NSItemProvider : public NSObject {
public:
    // Produces the item, or sets the error. Runs on a background thread.
    using Loader = std::function<std::shared_ptr<NSObject>(std::shared_ptr<NSError>& error)>;
    using CompletionHandler =
        std::function<void(const std::shared_ptr<NSObject>& item, const std::shared_ptr<NSError>& error)>;

    NSItemProvider() = default;
    // A provider offering `item` under `typeIdentifier`.
    NSItemProvider(std::shared_ptr<NSObject> item, const std::string& typeIdentifier);

    void registerItemForTypeIdentifier(const std::string& typeIdentifier, Loader loader);
    std::vector<std::string> registeredTypeIdentifiers() const;
    bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const;

    // Loads the item of the first registered type that conforms to `typeIdentifier`; with none, the
    // handler gets an error. `options` are accepted and ignored, as no loader here takes any.
    void loadItemForTypeIdentifier(const std::string& typeIdentifier, const std::map<std::string, std::string>* options,
                                   CompletionHandler completionHandler) const;

    // Loads started and not yet through their completion handlers, process-wide. A host waits for this to
    // reach zero before tearing the process down, so that no import is cut off halfway.
    static std::size_t loadsInFlight();

    // On the thread running a load's completion handler: what that load was about (the file's path, or the
    // path its loader failed on, else the type identifier), so that a failure reported from the handler can
    // name it. Empty on any other thread. Before the loader runs, the thread's noted platform failure is
    // cleared, so what the handler's platform calls note is theirs alone.
    static std::string currentLoadSubject();

    std::string className() const override { return "NSItemProvider"; }

private:
    mutable vistello::Mutex mutex_;
    std::vector<std::pair<std::string, Loader>> loaders_ VISTELLO_GUARDED_BY(mutex_);
};

// Domain and code of the error a load reports when nothing conforms or the loader fails without saying why.
inline constexpr const char* NSItemProviderErrorDomain = "NSItemProviderErrorDomain";
inline constexpr std::int64_t NSItemProviderItemUnavailableError = -1000;
inline constexpr std::int64_t NSItemProviderUnavailableCoercionError = -1200;
