#pragma once

#include "Foundation/Mutex.hpp"
#include "UIKit/UIView.hpp"

#include <optional>

namespace vistello {

// A view described by a model value. Assigning a model takes the current one as the previous, stores the
// new one, then calls modelDidChange with the previous. Models may be assigned from any thread: the store
// is guarded, and modelDidChange runs on the assigning thread (subclasses move view work to the main
// thread themselves).
template <class Model> class ModelDrivenView : public UIView {
public:
    using UIView::UIView;

    std::optional<Model> model() const
    {
        vistello::MutexLock lock(modelMutex_);
        return model_;
    }

    void setModel(std::optional<Model> model)
    {
        std::optional<Model> previous;
        {
            vistello::MutexLock lock(modelMutex_);
            previous = std::move(model_);
            model_ = std::move(model);
        }
        modelDidChange(previous);
    }

protected:
    virtual void modelDidChange(const std::optional<Model>& previous) = 0;

private:
    mutable vistello::Mutex modelMutex_;
    std::optional<Model> model_ VISTELLO_GUARDED_BY(modelMutex_);
};

} // namespace vistello
