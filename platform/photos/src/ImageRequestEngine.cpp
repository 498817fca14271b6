/*
 * Answers image requests from a cost-limited cache, from stored thumbnails or by decoding the
 * original, and hands results to each request's handler. An asset, target size and content mode
 * become a Key; requests for the same Key share one Decode, which a global queue runs, while a
 * synchronous request decodes on its caller's thread. The cache, the decodes in flight and the
 * cancellable requests are shared state under mutex_. Handlers run after mutex_ is released, since
 * they may call back into the engine. Each Request orders its own deliveries with a second mutex,
 * so a late image cannot follow a final or cancelled one.
 */
#include "ImageRequestEngine.hpp"

#include "Foundation/Dispatch.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSNumber.hpp"
#include "Foundation/NSURL.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/VideoPosterFrame.hpp"
#include "OriginalsStore.hpp"
#include "Photos/PHAsset.hpp"
#include "ThumbnailStore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using vistello::clearFailure;
using vistello::DispatchQueue;
using vistello::Error;
using vistello::FileDescriptor;
using vistello::ImageRequestEngine;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::notedFailure;
using vistello::PropertyList;
using vistello::Result;
using vistello::videoPosterFrame;
using vistello::videoPosterFramePrepare;

namespace {

// The side of the quick image an opportunistic request gets before a larger final one.
constexpr std::size_t kDegradedSide = 128;

// Shared by all engines in the process, so two managers do not hand out the same number until the
// counter wraps.
std::atomic<std::int32_t> nextRequestID{1};

PHImageRequestID makeRequestID()
{
    // Positive and never 0; wraps after 2^31 - 1 requests.
    for (;;) {
        // An atomic fetch_add wraps without undefined behaviour: after 2147483647 is handed out,
        // the next caller reads -2147483648 and falls through to the reset.
        std::int32_t id = nextRequestID.fetch_add(1, std::memory_order_relaxed);
        if (id > 0) {
            return id;
        }
        // Puts the counter back to 1, provided no other thread has moved it since this one's
        // fetch_add. If one has, the exchange does nothing and the loop tries again; whichever
        // thread finds the counter unmoved after its own step resets it.
        std::int32_t expected = id + 1;
        nextRequestID.compare_exchange_strong(expected, 1, std::memory_order_relaxed);
    }
}

PHImageResultInfo makeInfo(PHImageRequestID id, bool degraded)
{
    return {
        {PHImageResultRequestIDKey, NSNumber::numberWithInt(id)},
        {PHImageResultIsDegradedKey, NSNumber::numberWithBool(degraded)},
        {PHImageResultIsInCloudKey, NSNumber::numberWithBool(false)},
    };
}

PHImageResultInfo makeErrorInfo(PHImageRequestID id, PHPhotosErrorCode code, const std::string& what)
{
    // An error ends the request, so it is marked as not degraded: a handler waiting for a
    // non-degraded answer sees it as the last one.
    PHImageResultInfo info = makeInfo(id, false);
    info[PHImageErrorKey] = NSError::errorWithDomain(PHPhotosErrorDomain, code, {{NSLocalizedDescriptionKey, what}});
    return info;
}

// The bytes an image counts for in the cache: its rows including their padding, plus float pixels
// where it has them. An image without a CGImage costs 0.
std::size_t costOf(const UIImage& image)
{
    const auto& cg = image.cgImage();
    if (!cg) {
        return 0;
    }
    return cg->bytesPerRow() * cg->height() + cg->floatPixels().size() * sizeof(float);
}

} // namespace

// One caller's request. It is shared between the decode it waits on, the engine's requests_ map
// and whichever thread is delivering to it, so it outlives its removal from the first two.
struct ImageRequestEngine::Request {
    PHImageRequestID id = 0;
    PHImageResultHandler handler;
    bool wantsDegraded = false; // under the engine's mutex_

    // `last`: nothing reaches the handler after this delivery. A handler may cancel its own request: the
    // cancellation is then delivered from inside its delivery, on the thread that already holds deliveryMutex_.
    void deliver(std::shared_ptr<UIImage> image, PHImageResultInfo info, bool last) VISTELLO_EXCLUDES(deliveryMutex_)
    {
        // Locking again on the same thread would deadlock, so a nested delivery goes straight
        // through; assertHeld tells the thread-safety analysis what the test has just established.
        if (deliveryMutex_.heldByThisThread()) {
            deliveryMutex_.assertHeld();
            deliverHeld(std::move(image), std::move(info), last);
            return;
        }
        MutexLock lock(deliveryMutex_);
        deliverHeld(std::move(image), std::move(info), last);
    }

private:
    void deliverHeld(std::shared_ptr<UIImage> image, PHImageResultInfo info, bool last)
        VISTELLO_REQUIRES(deliveryMutex_)
    {
        // Drops whatever arrives late, such as a final image whose decode ended while the request
        // was being cancelled.
        if (finished_) {
            return;
        }
        // Set before the handler runs, because the handler may cancel its own request. During a
        // degraded delivery that nested call sets finished_ to true, and storing `last` (false)
        // afterwards would reopen the request; during a final one the nested cancellation must
        // already find it true and be dropped.
        finished_ = last;
        handler(std::move(image), std::move(info));
    }

    // Serialises deliveries, so nothing reaches the handler after the cancellation delivery.
    Mutex deliveryMutex_;
    bool finished_ VISTELLO_GUARDED_BY(deliveryMutex_) = false;
};

// Every field but the key is under the engine's mutex_.
struct ImageRequestEngine::Decode {
    // Set once, before the decode is visible to other threads, which is why it may be read without
    // the lock.
    Key key;
    // Set by startCaching: the decode is worth finishing even when no request waits for it.
    bool forCache = false;
    // Set together with the removal from inflight_, once there is neither a waiter nor a caching
    // wish. The worker looks at it between its steps; a decode already under way runs to its end
    // and its image is then not cached.
    bool cancelled = false;
    // True once one waiter has asked for a quick image. It is not lowered when that waiter
    // cancels; deliverDegraded asks each remaining waiter for its own wish.
    bool degradedWanted = false;
    std::vector<std::shared_ptr<Request>> waiters;
};

// Content mode and target size enter the key only through the resulting side, so different
// requests that come to the same pixels share a cache entry and a decode. The path is part of it,
// so an asset that gets another file does not match images of the old one. Nothing is returned for
// an unusable target size.
std::optional<ImageRequestEngine::Key> ImageRequestEngine::keyFor(const PHAsset& asset, CGSize targetSize,
                                                                  PHImageContentMode contentMode)
{
    const auto maxSide = maxSideFor(asset, targetSize, contentMode);
    if (!maxSide) {
        return std::nullopt;
    }
    return Key{asset.localIdentifier(), asset.originalPath(), asset.mediaType() == PHAssetMediaType::video, *maxSide};
}

// Turns a target size into the longest side to decode to, where 0 stands for the full image. For a
// 4000 x 3000 asset and a 200 x 200 target, aspectFit scales by min(0.05, 0.0667) and gives 200,
// while aspectFill scales by max(0.05, 0.0667) and gives 267, so that the shorter side still
// covers 200.
std::optional<std::size_t> ImageRequestEngine::maxSideFor(const PHAsset& asset, CGSize targetSize,
                                                          PHImageContentMode contentMode)
{
    // Compared before the checks below, so the special value need not pass as a real width and
    // height.
    if (targetSize == PHImageManagerMaximumSize) {
        return std::size_t{0};
    }
    const double w = targetSize.width;
    const double h = targetSize.height;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) {
        return std::nullopt;
    }
    const double pw = static_cast<double>(asset.pixelWidth());
    const double ph = static_cast<double>(asset.pixelHeight());
    double side;
    double fullSide = 0;
    if (pw > 0 && ph > 0) {
        const double scale =
            contentMode == PHImageContentMode::aspectFill ? std::max(w / pw, h / ph) : std::min(w / pw, h / ph);
        fullSide = std::max(pw, ph);
        // The small subtraction absorbs floating-point error: a product that should be exactly 200
        // but comes out a hair above must not round up to 201, which would be a different key.
        side = std::ceil(fullSide * scale - 1e-9);
    } else {
        // With the asset's dimensions unknown there is no ratio to scale by, so the larger target
        // side is the bound for either mode.
        side = std::ceil(std::max(w, h));
    }
    // Pictures are not enlarged. Every target at or above the asset's own size becomes 0 and
    // shares the full image's key.
    if (fullSide > 0 && side >= fullSide) {
        return std::size_t{0};
    }
    // Beyond any real picture: the full image.
    if (!(side < 1e12)) {
        return std::size_t{0};
    }
    // At least 1: a tiny target can round to 0 above, and 0 would ask for the full image. The
    // bound of 1e12 before it keeps the conversion to an integer in range.
    return static_cast<std::size_t>(std::max(side, 1.0));
}

namespace {

// Decoders start on the requesting thread, never on a worker: a first start there could race exit.
void prepareDecoders(const ImageRequestEngine::Key& key)
{
    if (key.path.empty()) {
        return;
    }
    if (key.video) {
        videoPosterFramePrepare();
        return;
    }
    // It looks at the file's first bytes: those of the file itself, never of a link's target in a library.
    if (auto file = Originals::openForReading(key.path)) {
        CGImageSourcePrepareForURL(NSURL::fileURLWithPath("/proc/self/fd/" + std::to_string(file->get())));
    }
}

} // namespace

// Decodes the original itself, without looking at the cache or at stored thumbnails. It touches no
// engine state, so it is called without mutex_.
Result<std::shared_ptr<UIImage>> ImageRequestEngine::decodeImage(const Key& key)
{
    if (key.path.empty()) {
        return Error::fromMessage("reading", "the asset has no file");
    }
    // The image calls answer only null; what went wrong is noted for this thread.
    clearFailure();
    // Decoded from the file opened here (never through a link inside the library), by its descriptor's name.
    VISTELLO_ASSIGN_OR_RETURN(const FileDescriptor file, Originals::openForReading(key.path));
    // The name refers to the open descriptor, so `file` has to stay alive until the decoding below
    // is done.
    auto url = NSURL::fileURLWithPath("/proc/self/fd/" + std::to_string(file.get()));
    std::shared_ptr<CGImage> image;
    if (key.video) {
        image = videoPosterFrame(url, key.maxSide);
    } else {
        auto source = CGImageSourceCreateWithURL(url);
        // The noted failure is this thread's latest since clearFailure, so an error left by an
        // earlier decode on the same worker is not reported for this file.
        if (!source) {
            return notedFailure()
                .value_or(Error::fromMessage("reading", "not a picture", key.path))
                .within("reading " + key.path);
        }
        CGImageSourceOptions options{{kCGImageSourceCreateThumbnailWithTransform, PropertyList(true)}};
        // Without this option the picture comes out in full size, which is what a side of 0 means.
        if (key.maxSide > 0) {
            options[kCGImageSourceThumbnailMaxPixelSize] = PropertyList(static_cast<std::int64_t>(key.maxSide));
        }
        image = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
    }
    if (!image) {
        return notedFailure()
            .value_or(Error::fromMessage("decoding", "no image", key.path))
            .within("decoding " + key.path);
    }
    return std::make_shared<UIImage>(std::move(image), 1.0);
}

namespace {

// Whether a decode at this size can be answered from a stored thumbnail.
bool fitsStored(const ImageRequestEngine::Key& key)
{
    // A side of 0 is the full image, which no thumbnail can stand for, so it has to be excluded
    // explicitly although it is below the largest stored side.
    return key.maxSide > 0 && key.maxSide <= static_cast<std::size_t>(ThumbnailStore::kLargestSide);
}

// The asset's stored thumbnail at `side`, when one as large is stored and was made of the file there now; null
// otherwise (no thumbnail, a changed original, a damaged file: the original answers).
std::shared_ptr<UIImage> storedImage(const std::shared_ptr<LibraryThumbnails>& thumbnails,
                                     const ImageRequestEngine::Key& key, std::size_t side)
{
    auto found = thumbnails->store->find(key.localIdentifier, static_cast<std::int64_t>(side));
    if (!found) {
        // Only damage to the thumbnail file is reported onwards; any other lookup error just means
        // that the original answers this time.
        if (sqliteFoundDamage(found.error())) {
            thumbnailFileDamaged(thumbnails);
        }
        return nullptr;
    }
    if (!*found) {
        return nullptr;
    }
    auto file = Originals::openForReading(key.path);
    if (!file) {
        return nullptr; // a missing original is the request's failure, as without thumbnails
    }
    auto now = thumbnailSourceOf(file->get(), key.path);
    // Size and modification time both have to match those recorded with the thumbnail; otherwise
    // the original was replaced or edited since and the thumbnail may show the old picture.
    if (!now || now->size != (*found)->source.size || now->modified != (*found)->source.modified) {
        return nullptr;
    }
    auto image = decodeThumbnail((*found)->thumbnail, side);
    return image ? std::make_shared<UIImage>(std::move(image), 1.0) : nullptr;
}

} // namespace

// Finds the cheapest source for a final image: a stored thumbnail, else the original, storing its
// thumbnails on the way where the store can be written. Trouble with thumbnails falls back to
// decodeImage at the requested side, so the store does not decide whether a readable original
// gives an image.
Result<std::shared_ptr<UIImage>> ImageRequestEngine::produceImage(const Key& key)
{
    if (!fitsStored(key)) {
        return decodeImage(key);
    }
    auto thumbnails = thumbnailsForOriginal(key.path);
    if (!thumbnails) {
        return decodeImage(key);
    }
    if (auto stored = storedImage(thumbnails, key, key.maxSide)) {
        return stored;
    }
    if (thumbnails->store->readOnly()) {
        return decodeImage(key);
    }
    // None yet (an asset from before thumbnails, or one whose original changed): the original decoded once at
    // the largest stored size gives them all, stored for the next request, and this one's image from them.
    auto recorded = thumbnails->recordedContent(key.localIdentifier);
    auto file = Originals::openForReading(key.path);
    auto source = file ? thumbnailSourceOf(file->get(), key.path) : Result<ThumbnailSource>(file.error());
    // The recorded hash is about to be stored with the new thumbnails, so the file must at least
    // have the size recorded with that hash. If it differs, or either is unknown, the request is
    // answered without storing anything.
    if (!recorded || !source || source->size != recorded->second) {
        return decodeImage(key);
    }
    Key largest = key;
    largest.maxSide = static_cast<std::size_t>(ThumbnailStore::kLargestSide);
    // A failure here is returned as it is: the original could not be decoded, and a smaller size
    // would read the same file.
    VISTELLO_ASSIGN_OR_RETURN(auto decoded, decodeImage(largest));
    auto made = makeThumbnails(*decoded->cgImage());
    if (!made) {
        return decodeImage(key);
    }
    source->contentHash = recorded->first;
    // A failed write does not fail the request, as the thumbnails are still in memory and serve it
    // below.
    if (auto written = thumbnails->store->put({{key.localIdentifier, *source, *made}});
        !written && sqliteFoundDamage(written.error())) {
        thumbnailFileDamaged(thumbnails);
    }
    for (const auto& thumbnail : *made) {
        // Takes the first thumbnail at least as large as the request and scales it down, so
        // nothing is enlarged. If that one cannot be decoded, or none is large enough, the
        // original is decoded at the requested side.
        if (thumbnail.side >= static_cast<std::int64_t>(key.maxSide)) {
            if (auto image = decodeThumbnail(thumbnail, key.maxSide)) {
                return std::make_shared<UIImage>(std::move(image), 1.0);
            }
            break;
        }
    }
    return decodeImage(key);
}

void ImageRequestEngine::deliver(Request& request, std::shared_ptr<UIImage> image, PHImageResultInfo info, bool last)
{
    request.deliver(std::move(image), std::move(info), last);
}

// Answers from the cache, on this thread, or through a shared decode, in that order of preference.
// For a cache hit, a rejected request, a synchronous one or a cached quick image the handler runs
// before this returns, so the caller does not have the id yet.
PHImageRequestID ImageRequestEngine::request(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                             PHImageContentMode contentMode,
                                             const std::shared_ptr<PHImageRequestOptions>& options,
                                             PHImageResultHandler handler)
{
    auto request = std::make_shared<Request>();
    request->id = makeRequestID();
    request->handler = std::move(handler);
    if (!request->handler) {
        // An empty handler is replaced by one that does nothing, so that deliveries need not test
        // for it.
        request->handler = [](std::shared_ptr<UIImage>, std::optional<PHImageResultInfo>) {};
    }
    const auto mode = options ? options->deliveryMode() : PHImageRequestOptionsDeliveryMode::opportunistic;
    const bool synchronous = options && options->isSynchronous();

    const auto found = keyOrReject(*request, asset.get(), targetSize, contentMode);
    if (!found) {
        return request->id;
    }
    const Key& key = *found;

    std::shared_ptr<UIImage> hit;
    std::shared_ptr<UIImage> quick;
    std::shared_ptr<Decode> startNew;
    {
        MutexLock lock(mutex_);
        hit = cached(key);
        // A synchronous request gets one final delivery whatever its mode, so it looks for no
        // quick image and joins no decode.
        if (!hit && !synchronous) {
            if (mode != PHImageRequestOptionsDeliveryMode::highQualityFormat) {
                quick = anyCachedOfAsset(key);
            }
            // In the fast mode a quick image is the one delivery: nothing to wait for.
            if (mode != PHImageRequestOptionsDeliveryMode::fastFormat || !quick) {
                // Written before joinDecode makes the request visible to a worker. A quick image
                // already found in the cache makes a degraded decode pointless.
                request->wantsDegraded =
                    mode == PHImageRequestOptionsDeliveryMode::opportunistic && !quick && degradedWorthIt(*asset, key);
                startNew = joinDecode(key, request);
            }
        }
    }
    if (hit) {
        deliver(*request, std::move(hit), makeInfo(request->id, false), true);
    } else if (synchronous) {
        decodeNow(*request, key);
    } else {
        // When this request started the decode, the quick image is delivered before the decode is
        // queued. When it joined one already running, the final image may win the race, and
        // deliverHeld then drops the quick one.
        if (quick) {
            // Another size of the same asset: degraded; for the fast mode it is also the only delivery.
            deliver(*request, std::move(quick), makeInfo(request->id, true),
                    mode == PHImageRequestOptionsDeliveryMode::fastFormat);
        }
        if (startNew) {
            start(startNew);
        }
    }
    return request->id;
}

// Gives the request's key, or delivers the error as the last delivery and returns nothing; the
// caller must then deliver nothing more.
std::optional<ImageRequestEngine::Key> ImageRequestEngine::keyOrReject(Request& request, const PHAsset* asset,
                                                                       CGSize targetSize,
                                                                       PHImageContentMode contentMode)
{
    if (!asset) {
        deliver(request, nullptr, makeErrorInfo(request.id, PHPhotosErrorInvalidParameter, "no asset"), true);
        return std::nullopt;
    }
    auto key = keyFor(*asset, targetSize, contentMode);
    if (!key) {
        deliver(request, nullptr, makeErrorInfo(request.id, PHPhotosErrorInvalidParameter, "target size is not a size"),
                true);
    }
    return key;
}

bool ImageRequestEngine::degradedWorthIt(const PHAsset& asset, const Key& key)
{
    // Worth it only when the final image is well above the quick one's size.
    const auto fullSide =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::max(asset.pixelWidth(), asset.pixelHeight())));
    // Both the wanted and the original side have to exceed 256, where 0 means the full image or an
    // unknown size. A 4000-pixel asset wanted at 512 gets a quick image first; wanted at 256, or
    // with an original of 200 pixels, it does not.
    return (key.maxSide == 0 || key.maxSide > 2 * kDegradedSide) && (fullSide == 0 || fullSide > 2 * kDegradedSide);
}

// Called with mutex_ held. Returns the decode if this request created it, and the caller must then
// start it after unlocking; null means that it joined one which somebody else has started or is
// about to start.
std::shared_ptr<ImageRequestEngine::Decode> ImageRequestEngine::joinDecode(const Key& key,
                                                                           const std::shared_ptr<Request>& request)
{
    std::shared_ptr<Decode> started;
    // The lookup creates an empty slot for a new key, which is filled at once under the same lock,
    // so other threads do not meet a null entry.
    auto& decode = inflight_[key];
    if (!decode) {
        decode = std::make_shared<Decode>();
        decode->key = key;
        started = decode;
    }
    decode->degradedWanted = decode->degradedWanted || request->wantsDegraded;
    decode->waiters.push_back(request);
    // From here on cancel can find the request; those answered from the cache, rejected or
    // synchronous are not registered.
    requests_[request->id] = request;
    return started;
}

// The synchronous path: produces the image on the calling thread without mutex_, which is taken
// just to cache the result. It neither joins nor announces a decode, so the same key may be
// decoded by a worker at the same time.
void ImageRequestEngine::decodeNow(Request& request, const Key& key)
{
    auto image = produceImage(key);
    if (image) {
        MutexLock lock(mutex_);
        insert(key, *image);
    }
    deliverFinal(request, image, key);
}

void ImageRequestEngine::deliverFinal(Request& request, const Result<std::shared_ptr<UIImage>>& image, const Key& key)
{
    if (image) {
        deliver(request, *image, makeInfo(request.id, false), true);
    } else {
        deliver(request, nullptr,
                makeErrorInfo(request.id, PHPhotosErrorInvalidResource,
                              "cannot read " + key.path + ": " + image.error().reason()),
                true);
    }
}

// Called without mutex_, because preparing the decoders may open and read the file.
void ImageRequestEngine::start(const std::shared_ptr<Decode>& decode)
{
    prepareDecoders(decode->key);
    // The queued block owns the engine, so it stays alive until the decode has run. This needs the
    // engine itself to be held by a shared_ptr.
    auto self = shared_from_this();
    DispatchQueue::global().async([self, decode] { self->run(decode); });
}

// The worker's side of a decode: an optional quick image, then the final one to everybody waiting
// at that moment. The lock is taken for short looks at the shared state and is not held while
// decoding or delivering, so requests can join or cancel meanwhile.
void ImageRequestEngine::run(const std::shared_ptr<Decode>& decode)
{
    bool degraded = false;
    {
        MutexLock lock(mutex_);
        if (decode->cancelled) {
            return;
        }
        degraded = decode->degradedWanted;
    }
    // A final image from a stored thumbnail comes at once: no quick one before it.
    std::shared_ptr<LibraryThumbnails> thumbnails =
        decode->key.video || !fitsStored(decode->key) ? nullptr : thumbnailsForOriginal(decode->key.path);
    std::shared_ptr<UIImage> stored = thumbnails ? storedImage(thumbnails, decode->key, decode->key.maxSide) : nullptr;
    if (degraded && !stored) {
        deliverDegraded(decode);
    }
    {
        MutexLock lock(mutex_);
        // Looked at again because the quick image may have taken a while, and its handlers may
        // themselves have cancelled the last waiter.
        if (decode->cancelled) {
            return;
        }
    }
    auto image = stored ? Result<std::shared_ptr<UIImage>>(stored) : produceImage(decode->key);
    std::vector<std::shared_ptr<Request>> waiters;
    {
        MutexLock lock(mutex_);
        // Taking the waiters and removing the decode from inflight_ happen under one lock: a
        // request either joined before and is in this list, or comes later and finds the cached
        // image or starts a new decode.
        waiters = finish(decode, image ? *image : nullptr);
    }
    for (const auto& waiter : waiters) {
        deliverFinal(*waiter, image, decode->key);
    }
}

void ImageRequestEngine::deliverDegraded(const std::shared_ptr<Decode>& decode)
{
    Key small = decode->key;
    small.maxSide = kDegradedSide;
    // From the stored thumbnails when there are (a final that needs the original waits for its decode).
    auto thumbnails = thumbnailsForOriginal(small.path);
    std::shared_ptr<UIImage> image = thumbnails ? storedImage(thumbnails, small, kDegradedSide) : nullptr;
    if (!image) {
        auto decoded = decodeImage(small);
        if (!decoded) {
            return; // the final decode says why
        }
        image = *decoded;
    }
    // The waiters are collected after the decoding, so one that joined in the meantime still gets
    // the quick image and one that cancelled is left out.
    std::vector<std::shared_ptr<Request>> targets;
    {
        MutexLock lock(mutex_);
        for (const auto& waiter : decode->waiters) {
            if (waiter->wantsDegraded) {
                targets.push_back(waiter);
            }
        }
    }
    for (const auto& target : targets) {
        deliver(*target, image, makeInfo(target->id, true), false);
    }
}

// Called with mutex_ held; closes the decode and hands its waiters to the caller, who delivers
// after unlocking.
std::vector<std::shared_ptr<ImageRequestEngine::Request>>
ImageRequestEngine::finish(const std::shared_ptr<Decode>& decode, const std::shared_ptr<UIImage>& image)
{
    // A cancelled decode has already left the map, and a new one may have taken its key since.
    // Comparing the pointers keeps that newer decode in place.
    if (auto found = inflight_.find(decode->key); found != inflight_.end() && found->second == decode) {
        inflight_.erase(found);
    }
    // A cancelled decode's image is not cached, so a stopCaching that cancelled it is not undone
    // by a worker finishing late.
    if (image && !decode->cancelled) {
        insert(decode->key, image);
    }
    std::vector<std::shared_ptr<Request>> waiters;
    waiters.swap(decode->waiters);
    for (const auto& waiter : waiters) {
        // A cancel arriving after this finds no request and does nothing; the final delivery goes
        // ahead.
        requests_.erase(waiter->id);
    }
    return waiters;
}

// Called with mutex_ held. Removes one waiter and gives up the decode when nobody else wants it.
// The erase may destroy the map's own pointer, so `decode` must not refer to the map's entry.
void ImageRequestEngine::dropWaiter(const std::shared_ptr<Decode>& decode, PHImageRequestID id)
{
    std::erase_if(decode->waiters, [id](const auto& waiter) { return waiter->id == id; });
    if (decode->waiters.empty() && !decode->forCache) {
        decode->cancelled = true;
        inflight_.erase(decode->key);
    }
}

// Ends a registered request with a cancellation delivery, on the calling thread. An id that is
// unknown or already finished is ignored. If a handler is running on another thread, the delivery
// waits for it; from within the request's own handler it is nested.
void ImageRequestEngine::cancel(PHImageRequestID requestID)
{
    std::shared_ptr<Request> request;
    {
        MutexLock lock(mutex_);
        auto found = requests_.find(requestID);
        if (found == requests_.end()) {
            return;
        }
        request = found->second;
        requests_.erase(found);
        for (auto& [key, decode] : inflight_) {
            if (std::any_of(decode->waiters.begin(), decode->waiters.end(),
                            [requestID](const auto& waiter) { return waiter->id == requestID; })) {
                // A copy, since dropWaiter may erase the map entry that `decode` refers to. The
                // loop has to stop right after for the same reason: its iterator may be gone.
                auto keep = decode;
                dropWaiter(keep, requestID);
                break;
            }
        }
    }
    deliver(*request, nullptr,
            {{PHImageCancelledKey, NSNumber::numberWithBool(true)},
             {PHImageResultRequestIDKey, NSNumber::numberWithInt(requestID)}},
            true);
}

// Starts decodes that fill the cache with no handler attached. Null assets, unusable sizes and
// images already cached are skipped without a report.
void ImageRequestEngine::startCaching(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                      PHImageContentMode contentMode)
{
    std::vector<std::shared_ptr<Decode>> started;
    {
        MutexLock lock(mutex_);
        for (const auto& asset : assets) {
            if (!asset) {
                continue;
            }
            const auto found = keyFor(*asset, targetSize, contentMode);
            if (!found) {
                continue;
            }
            const Key& key = *found;
            if (cached(key)) {
                continue;
            }
            // An asset listed twice, or one already being decoded for a request, finds the
            // existing decode and just marks it, so it is not started again.
            auto& decode = inflight_[key];
            if (!decode) {
                decode = std::make_shared<Decode>();
                decode->key = key;
                started.push_back(decode);
            }
            decode->forCache = true;
        }
    }
    // Started after unlocking: start opens files to prepare the decoders.
    for (const auto& decode : started) {
        start(decode);
    }
}

// The key is worked out anew, so the size and mode must lead to the same side as in startCaching
// for an entry to be found.
void ImageRequestEngine::stopCaching(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                     PHImageContentMode contentMode)
{
    MutexLock lock(mutex_);
    for (const auto& asset : assets) {
        if (!asset) {
            continue;
        }
        const auto found = keyFor(*asset, targetSize, contentMode);
        if (!found) {
            continue;
        }
        const Key& key = *found;
        cache_.erase(key);
        if (auto found = inflight_.find(key); found != inflight_.end()) {
            auto decode = found->second;
            decode->forCache = false;
            // With requests still waiting the decode goes on for them, and finish then caches its
            // image as for any other request.
            if (decode->waiters.empty()) {
                decode->cancelled = true;
                inflight_.erase(found);
            }
        }
    }
}

void ImageRequestEngine::stopCachingAll()
{
    MutexLock lock(mutex_);
    cache_.clear();
    for (auto it = inflight_.begin(); it != inflight_.end();) {
        it->second->forCache = false;
        if (it->second->waiters.empty()) {
            it->second->cancelled = true;
            // Erasing invalidates the iterator, so the loop continues from the one that erase
            // returns.
            it = inflight_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t ImageRequestEngine::costLimit() const
{
    MutexLock lock(mutex_);
    return cache_.costLimit();
}

void ImageRequestEngine::setCostLimit(std::size_t bytes)
{
    MutexLock lock(mutex_);
    // Lowering the limit drops least recently used images at once, and also lowers the tenth that
    // insert allows a single picture.
    cache_.setCostLimit(bytes);
}

std::size_t ImageRequestEngine::cachedCost() const
{
    MutexLock lock(mutex_);
    return cache_.cost();
}

// Called with mutex_ held. A hit counts as a use and so delays eviction; the returned pointer
// keeps the image alive even if it is evicted later.
std::shared_ptr<UIImage> ImageRequestEngine::cached(const Key& key)
{
    const auto* image = cache_.find(key);
    return image ? *image : nullptr;
}

std::shared_ptr<UIImage> ImageRequestEngine::anyCachedOfAsset(const Key& key)
{
    // Scans from the most recently used entry and takes an image of any size, smaller or larger.
    // The scan does not count as a use, and the path has to match so that a picture of a former
    // file is not shown.
    const auto* image = cache_.findIf([&](const Key& cached, const std::shared_ptr<UIImage>&) {
        return cached.localIdentifier == key.localIdentifier && cached.path == key.path;
    });
    return image ? *image : nullptr;
}

void ImageRequestEngine::insert(const Key& key, std::shared_ptr<UIImage> image)
{
    // One picture may take a tenth of the cache at most, so a few large ones never push out the grid.
    const std::size_t cost = costOf(*image);
    // With a limit of 100,000,000 bytes the bound is 10,000,000: a 4000 x 3000 image at 4 bytes
    // per pixel costs 48,000,000 and is not kept, while a 512 x 512 one costs 1,048,576 and is.
    // The request is answered either way; the next one just decodes again.
    if (cost > cache_.costLimit() / 10) {
        return;
    }
    cache_.insert(key, std::move(image), cost);
}
