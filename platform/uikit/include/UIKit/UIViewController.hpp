#pragma once

#include "UIKit/NSCoder.hpp"
#include "UIKit/UIView.hpp"

#include <Foundation/NSObject.hpp>
#include <memory>
#include <optional>
#include <string>

class NSBundle;

// Manages one view. The view is loaded on first access: a plain view unless one was set, then
// viewDidLoad runs. Main thread only.
class UIViewController : public NSObject {
public:
    // initWithNibName:bundle:. No nibs exist here; the name and bundle are kept for subclasses.
    explicit UIViewController(std::optional<std::string> nibName = std::nullopt,
                              std::shared_ptr<NSBundle> bundle = nullptr);
    // initWithCoder:. None when the decoder yields no object. Subclasses check `canInitWithCoder` first.
    static std::shared_ptr<UIViewController> initWithCoder(const NSCoder& coder);
    static bool canInitWithCoder(const NSCoder& coder) { return coder.yieldsObject(); }

    const std::shared_ptr<UIView>& view();
    void setView(std::shared_ptr<UIView> view);
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    virtual void loadView();
    virtual void viewDidLoad() {}

    const std::optional<std::string>& nibName() const { return nibName_; }
    const std::shared_ptr<NSBundle>& nibBundle() const { return nibBundle_; }

    std::string className() const override { return "UIViewController"; }

private:
    std::optional<std::string> nibName_;
    std::shared_ptr<NSBundle> nibBundle_;
    std::shared_ptr<UIView> view_;
    bool loading_ = false;
};
