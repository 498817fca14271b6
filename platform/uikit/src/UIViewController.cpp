/*
 * Creates the controller's view on the first call to view(), not at construction. A view passed to
 * setView beforehand is returned as it is, with neither loadView nor viewDidLoad run.
 */
#include "UIKit/UIViewController.hpp"

UIViewController::UIViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : nibName_(std::move(nibName)), nibBundle_(std::move(bundle))
{
}

std::shared_ptr<UIViewController> UIViewController::initWithCoder(const NSCoder& coder)
{
    if (!canInitWithCoder(coder)) {
        return nullptr;
    }
    return std::make_shared<UIViewController>();
}

const std::shared_ptr<UIView>& UIViewController::view()
{
    if (!view_ && !loading_) {
        // Set first, so a loadView or viewDidLoad that calls view() gets the current pointer,
        // possibly null, instead of recursing.
        loading_ = true;
        loadView();
        if (!view_) {
            view_ = std::make_shared<UIView>();
        }
        viewDidLoad();
        loading_ = false;
    }
    return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view)
{
    view_ = std::move(view);
}

void UIViewController::loadView()
{
    view_ = std::make_shared<UIView>();
}
