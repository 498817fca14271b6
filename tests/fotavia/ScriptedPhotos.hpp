/*
 * Stands in for the platform's photo library, so that a test decides each answer and can read back
 * the order of the questions. A test fills a Platform's maps and status, installs it through
 * Installed, and runs the code under test. The Platform and its Library write to one shared
 * Recorder, which keeps their lines in a single sequence; a Change joins that sequence when given
 * the same recorder. Nothing happens by itself: authorisation answers come from answer(), and
 * changes are handed to the manager by the test.
 */
#pragma once

// A scripted photo library for Fotavia's tests: every platform call is recorded as one line of text, and
// fetch results, collections and change details are built by the test.

#include "Photos/Photos.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scripted {

// Collects lines under its own mutex, because managers may be driven from several threads. Callers
// get a copy of the list, so a comparison is not disturbed by later calls.
class Recorder {
public:
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t countOf(const std::string& prefix) const
    {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : calls_) {
            // rfind with position 0 can match only at the start: "register" matches "register" but
            // not "unregister".
            if (c.rfind(prefix, 0) == 0) {
                ++n;
            }
        }
        return n;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

inline std::shared_ptr<PHAsset> asset(const std::string& id, PHAssetMediaType type = PHAssetMediaType::image)
{
    PHAsset::Record r;
    r.localIdentifier = id;
    r.mediaType = type;
    return std::make_shared<PHAsset>(r);
}

inline std::shared_ptr<PHAssetCollection> collection(const std::string& id, const std::string& title = "")
{
    PHAssetCollection::Record r;
    r.localIdentifier = id;
    // An empty title falls back to the identifier, so a collection made with an id alone still has
    // a title.
    r.localizedTitle = title.empty() ? id : title;
    return std::make_shared<PHAssetCollection>(r);
}

// A fetch result that records its count queries under a name.
template <class T> class Result final : public PHFetchResult<T> {
public:
    // The objects are moved into a shared constant list for the base class, so the contents stay
    // fixed after construction.
    Result(std::string name, std::vector<std::shared_ptr<T>> objects, std::shared_ptr<Recorder> recorder)
        : PHFetchResult<T>(std::make_shared<const typename PHFetchResult<T>::Objects>(std::move(objects)), 0, 0, {}),
          name_(std::move(name)), recorder_(std::move(recorder))
    {
    }
    std::int64_t count() const override
    {
        // The recorder may be null, which gives a result that counts without leaving a line.
        if (recorder_) {
            recorder_->record("count " + name_);
        }
        return PHFetchResult<T>::count();
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::shared_ptr<Recorder> recorder_;
};

using Collections = PHFetchResult<PHAssetCollection>;
using Assets = PHFetchResult<PHAsset>;

template <class T>
std::shared_ptr<PHFetchResultChangeDetails<T>> details(typename PHFetchResultChangeDetails<T>::Fields fields)
{
    return std::make_shared<PHFetchResultChangeDetails<T>>(std::move(fields));
}

// A change that answers with scripted details per fetch result and records every question.
class Change final : public PHChange {
public:
    explicit Change(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}

    void set(const std::shared_ptr<Collections>& result,
             std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>> d)
    {
        // Keyed by the address of the result object, not by its contents: two empty results are
        // different keys. Setting details again for the same object replaces the earlier ones.
        collections_[result.get()] = std::move(d);
    }
    void set(const std::shared_ptr<Assets>& result, std::shared_ptr<PHFetchResultChangeDetails<PHAsset>> d)
    {
        assets_[result.get()] = std::move(d);
    }

    std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>
    changeDetailsForFetchResult(const std::shared_ptr<Assets>& fetchResult) override
    {
        recorder_->record("details assets");
        auto it = assets_.find(fetchResult.get());
        // Null is the answer for a result without scripted details. The question has been recorded
        // by then, so a test can see that it was asked.
        return it == assets_.end() ? nullptr : it->second;
    }
    std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>
    changeDetailsForFetchResult(const std::shared_ptr<Collections>& fetchResult) override
    {
        recorder_->record("details collections");
        auto it = collections_.find(fetchResult.get());
        return it == collections_.end() ? nullptr : it->second;
    }

private:
    std::shared_ptr<Recorder> recorder_;
    // The raw addresses do not keep the results alive. A test must hold each result for as long as
    // the change is in use, or another object could take over its address and its details.
    std::map<const void*, std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>> collections_;
    std::map<const void*, std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>> assets_;
};

class Library final : public PHPhotoLibrary {
public:
    explicit Library(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    // The observer is dropped after recording, so registering never leads to a delivery. Tests
    // call photoLibraryDidChange() themselves.
    void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>&) override
    {
        recorder_->record("register");
    }
    void unregisterChangeObserver(const PHPhotoLibraryChangeObserver*) override { recorder_->record("unregister"); }

private:
    std::shared_ptr<Recorder> recorder_;
};

// The platform: a status, collections per (type, subtype), assets per collection identifier.
class Platform final : public PHPlatform {
public:
    // Members are initialised in the order of their declaration, and `recorder` is declared before
    // `library_`, so the library receives a recorder that already exists. Swapping the
    // declarations would hand it an empty pointer.
    Platform() : recorder(std::make_shared<Recorder>()), library_(std::make_shared<Library>(recorder)) {}

    PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel level) override
    {
        recorder->record("status " + std::to_string(static_cast<std::int64_t>(level)));
        std::lock_guard lock(mutex_);
        return status;
    }
    void requestAuthorizationForAccessLevel(PHAccessLevel level,
                                            std::function<void(PHAuthorizationStatus)> handler) override
    {
        recorder->record("request " + std::to_string(static_cast<std::int64_t>(level)));
        std::lock_guard lock(mutex_);
        // Keeps the handler for answer() instead of calling it. A second request replaces the
        // first handler.
        pending = std::move(handler);
    }
    // Asking for the library leaves no line; only registering and unregistering do.
    std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary() override { return library_; }
    std::shared_ptr<Collections> fetchAssetCollectionsWithType(PHAssetCollectionType type,
                                                               PHAssetCollectionSubtype subtype,
                                                               const std::shared_ptr<PHFetchOptions>& options) override
    {
        std::string line = "collections " + std::to_string(static_cast<std::int64_t>(type)) + " " +
                           std::to_string(static_cast<std::int64_t>(subtype));
        // Each sort descriptor adds its key and a sign for the direction, so ascending titles give
        // a line ending in " localizedTitle+".
        if (options) {
            for (const auto& d : options->sortDescriptors()) {
                line += " " + d->key() + (d->ascending() ? "+" : "-");
            }
        }
        recorder->record(line);
        std::lock_guard lock(mutex_);
        auto it = collections.find({static_cast<std::int64_t>(type), static_cast<std::int64_t>(subtype)});
        if (it != collections.end()) {
            return it->second;
        }
        // An unscripted pair gets an empty result rather than null, so a test need only fill in
        // the collections it cares about.
        return std::make_shared<Collections>();
    }
    std::shared_ptr<Assets> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& c,
                                                         const std::shared_ptr<PHFetchOptions>& options) override
    {
        // The suffix makes options visible in the line: "assets U0" can only come from a call
        // without them.
        recorder->record("assets " + c->localIdentifier() + (options ? " with options" : ""));
        std::lock_guard lock(mutex_);
        auto it = assets.find(c->localIdentifier());
        if (it != assets.end()) {
            return it->second;
        }
        return std::make_shared<Assets>();
    }

    // Answers a pending authorisation request.
    void answer(PHAuthorizationStatus answer)
    {
        // The handler is moved out under the lock but called after its release. It may carry on a
        // fetch that queries this platform again, and those queries lock the same non-recursive
        // mutex, so calling it inside would deadlock.
        std::function<void(PHAuthorizationStatus)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = std::move(pending);
        }
        // Without a pending request nothing is called; invoking an empty std::function would
        // throw.
        if (handler) {
            handler(answer);
        }
    }

    std::shared_ptr<Recorder> recorder;
    PHAuthorizationStatus status = PHAuthorizationStatus::authorized;
    std::function<void(PHAuthorizationStatus)> pending;
    std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<Collections>> collections;
    std::map<std::string, std::shared_ptr<Assets>> assets;

private:
    std::mutex mutex_;
    std::shared_ptr<Library> library_;
};

// Installs a platform for the lifetime of a test.
class Installed {
public:
    // install() returns the platform it replaces, which the destructor puts back. Nested
    // installations therefore unwind in reverse order, as when stamped::library() runs inside a
    // test that has its own platform.
    explicit Installed(std::shared_ptr<PHPlatform> platform) : previous_(PHPlatform::install(std::move(platform))) {}
    ~Installed() { PHPlatform::install(previous_); }
    // A copy would restore the same previous platform a second time, at the wrong moment.
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    std::shared_ptr<PHPlatform> previous_;
};

} // namespace scripted
