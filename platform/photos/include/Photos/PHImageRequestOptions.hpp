#pragma once

#include "Foundation/NSObject.hpp"

#include <cstdint>
#include <memory>

enum class PHImageRequestOptionsVersion : std::int64_t {
    current = 0,
    unadjusted = 1,
    original = 2,
};

enum class PHImageRequestOptionsDeliveryMode : std::int64_t {
    // A degraded image first when the final one is not at hand, then the final one.
    opportunistic = 0,
    // One delivery: the final image.
    highQualityFormat = 1,
    // One delivery: whatever comes quickest (a cached image of another size, marked degraded, or the
    // requested one).
    fastFormat = 2,
};

// Settings of one image request. Mutable; a request reads them once, when it is made.
// `synchronous` makes the request deliver once (the final image or an error) on the calling thread
// before the request call returns.
class PHImageRequestOptions final : public NSObject {
public:
    bool isNetworkAccessAllowed() const { return networkAccessAllowed_; }
    void setNetworkAccessAllowed(bool allowed) { networkAccessAllowed_ = allowed; }
    PHImageRequestOptionsVersion version() const { return version_; }
    void setVersion(PHImageRequestOptionsVersion version) { version_ = version; }
    PHImageRequestOptionsDeliveryMode deliveryMode() const { return deliveryMode_; }
    void setDeliveryMode(PHImageRequestOptionsDeliveryMode mode) { deliveryMode_ = mode; }
    bool isSynchronous() const { return synchronous_; }
    void setSynchronous(bool synchronous) { synchronous_ = synchronous; }

    // Equal when every setting is equal.
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "PHImageRequestOptions"; }

private:
    bool networkAccessAllowed_ = false;
    PHImageRequestOptionsVersion version_ = PHImageRequestOptionsVersion::current;
    PHImageRequestOptionsDeliveryMode deliveryMode_ = PHImageRequestOptionsDeliveryMode::opportunistic;
    bool synchronous_ = false;
};
