#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Foundation/NSError.hpp"
#include "UIKit/UIImage.hpp"

#include <memory>
#include <variant>

namespace Fotavia {

// What an image request hands its result handler: the image, or the error that stands for its absence.
class FOTAVIA_EXPORT ImageResult {
public:
    struct success {
        std::shared_ptr<UIImage> image;
    };
    struct failure {
        std::shared_ptr<NSError> error;
    };
    using Value = std::variant<success, failure>;

    ImageResult(success value) : value_(std::move(value)) {}
    ImageResult(failure value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }
    // The image of a success; null for a failure.
    std::shared_ptr<UIImage> image() const
    {
        const auto* s = std::get_if<success>(&value_);
        return s ? s->image : nullptr;
    }
    // The error of a failure; null for a success.
    std::shared_ptr<NSError> error() const
    {
        const auto* f = std::get_if<failure>(&value_);
        return f ? f->error : nullptr;
    }

private:
    Value value_;
};

} // namespace Fotavia
