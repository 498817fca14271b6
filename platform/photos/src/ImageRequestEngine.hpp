#pragma once

#include "CostLimitedLru.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/Result.hpp"
#include "Photos/PHImageManager.hpp"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vistello {

// The work behind PHImageManager: request bookkeeping, shared decodes on the global queue and the
// LRU memory cache. Jobs hold the engine alive until they finish.
class ImageRequestEngine : public std::enable_shared_from_this<ImageRequestEngine> {
public:
    // What one decode produces: an asset's file at one larger-side size (0 = full size).
    struct Key {
        std::string localIdentifier;
        std::string path;
        bool video = false;
        std::size_t maxSide = 0;
        auto operator<=>(const Key&) const = default;
    };

    PHImageRequestID request(const std::shared_ptr<PHAsset>& asset, CGSize targetSize, PHImageContentMode contentMode,
                             const std::shared_ptr<PHImageRequestOptions>& options, PHImageResultHandler handler);
    void cancel(PHImageRequestID requestID);
    void startCaching(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                      PHImageContentMode contentMode);
    void stopCaching(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                     PHImageContentMode contentMode);
    void stopCachingAll();
    std::size_t costLimit() const;
    void setCostLimit(std::size_t bytes);
    std::size_t cachedCost() const;

    // The larger side to decode for a target (0 = full size), or none when the target is not a size.
    // The decode a request for `asset` at this size shares with others; none when the size is not a size.
    static std::optional<Key> keyFor(const PHAsset& asset, CGSize targetSize, PHImageContentMode contentMode);
    static std::optional<std::size_t> maxSideFor(const PHAsset& asset, CGSize targetSize,
                                                 PHImageContentMode contentMode);

private:
    struct Request;
    struct Decode;

    static Result<std::shared_ptr<UIImage>> decodeImage(const Key& key);
    // The final image of a decode: from the library's stored thumbnails when the size fits one, else decoded from
    // the original (and, when it fits but none was stored yet, stored for the next request).
    static Result<std::shared_ptr<UIImage>> produceImage(const Key& key);
    // The decode a request asks for, or none once the request has been told why there is none.
    static std::optional<Key> keyOrReject(Request& request, const PHAsset* asset, CGSize targetSize,
                                          PHImageContentMode contentMode);
    // Whether a quick small image before the final one is worth decoding for this asset and size.
    static bool degradedWorthIt(const PHAsset& asset, const Key& key);
    // `last`: nothing reaches the handler after this delivery.
    static void deliver(Request& request, std::shared_ptr<UIImage> image, PHImageResultInfo info, bool last);
    // The last delivery of a decode: the image, or the error for a file that could not be read.
    static void deliverFinal(Request& request, const Result<std::shared_ptr<UIImage>>& image, const Key& key);
    // A synchronous request: decodes on the caller's thread, caches and delivers.
    void decodeNow(Request& request, const Key& key);
    // Runs a decode on the global queue.
    void start(const std::shared_ptr<Decode>& decode);
    void run(const std::shared_ptr<Decode>& decode);
    // The quick small image, to the waiters that want one, before the final decode.
    void deliverDegraded(const std::shared_ptr<Decode>& decode);
    // Adds `request` to the decode of `key`; returns the decode when it is new and must be started.
    std::shared_ptr<Decode> joinDecode(const Key& key, const std::shared_ptr<Request>& request)
        VISTELLO_REQUIRES(mutex_);
    // Ends a decode's bookkeeping (out of flight, its image cached) and hands back its waiters.
    std::vector<std::shared_ptr<Request>> finish(const std::shared_ptr<Decode>& decode,
                                                 const std::shared_ptr<UIImage>& image) VISTELLO_REQUIRES(mutex_);
    std::shared_ptr<UIImage> cached(const Key& key) VISTELLO_REQUIRES(mutex_);
    std::shared_ptr<UIImage> anyCachedOfAsset(const Key& key) VISTELLO_REQUIRES(mutex_);
    void insert(const Key& key, std::shared_ptr<UIImage> image) VISTELLO_REQUIRES(mutex_);
    void dropWaiter(const std::shared_ptr<Decode>& decode, PHImageRequestID id) VISTELLO_REQUIRES(mutex_);

    // Also guards the decodes' and requests' bookkeeping fields (see Decode).
    mutable Mutex mutex_;
    CostLimitedLru<Key, std::shared_ptr<UIImage>> cache_ VISTELLO_GUARDED_BY(mutex_){256u << 20};
    std::map<Key, std::shared_ptr<Decode>> inflight_ VISTELLO_GUARDED_BY(mutex_);
    std::unordered_map<PHImageRequestID, std::shared_ptr<Request>> requests_ VISTELLO_GUARDED_BY(mutex_);
};

} // namespace vistello
