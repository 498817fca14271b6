#pragma once

#include "TextAppearance.hpp"

#include <UIKit/UIButton.hpp>
#include <UIKit/UIColor.hpp>
#include <UIKit/UIImage.hpp>
#include <memory>
#include <optional>
#include <string>

namespace VistelloShare {

// A 1x1-point image filled with `color`; null without a colour or without a drawing context.
std::shared_ptr<UIImage> solidColorImage(const std::shared_ptr<UIColor>& color);

// Attributed titles for normal, highlighted and disabled; the latter two with the foreground colour's
// alpha times 0.7 and 0.4. No text clears all three.
void setTitle(UIButton& button, const std::optional<std::string>& text, const TextAppearance& appearance);

// With a state: that state's background image only (none without a colour). Without: normal, and
// highlighted and disabled at the colour's alpha times 0.7 and 0.4.
void setBackgroundColor(UIButton& button, const std::shared_ptr<UIColor>& color, std::optional<UIControlState> state);

} // namespace VistelloShare
