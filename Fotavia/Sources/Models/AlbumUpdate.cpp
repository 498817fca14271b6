#include "Fotavia/Models/Album.hpp"
#include "Foundation/FatalError.hpp"

using vistello::fatalError;

namespace Fotavia {

// The one constructor of library albums; change processing passes the change that produced the album.
Album::Album(std::shared_ptr<PHAssetCollection> collection, std::shared_ptr<PHFetchResult<PHAsset>> fetchResult,
             std::shared_ptr<PHChange> lastPHChange)
    : source_(photokit{std::move(collection), fetchResult}),
      assets_(Assets(fetchResult ? std::move(fetchResult) : std::make_shared<PHFetchResult<PHAsset>>())),
      lastPHChange_(std::move(lastPHChange))
{
    const auto& p = std::get<photokit>(source_);
    if (!p.collection || !p.fetchResult) {
        fatalError("Album: a library album needs its collection and its fetch result (got null)");
    }
}

} // namespace Fotavia
