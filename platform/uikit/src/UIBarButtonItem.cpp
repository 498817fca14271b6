#include "UIKit/UIBarButtonItem.hpp"

using vistello::Selector;

void UIBarButtonItem::performTap()
{
    auto target = target_.lock();
    if (!target || !action_) {
        return;
    }
    auto self = shared_from_this();
    const Selector action = action_;
    action.send(*target, this);
}
