// A host of the UI stand-in (libFotaviaUIKit): a view tree drawn offscreen, its colour read back. The host
// has its own Selector, FrameLayout and TextLayout in the global namespace, which the toolkit's headers
// must leave alone. Prints "ok".
#include <iostream>
#include <memory>

class Selector {};
class FrameLayout {};
class TextLayout {};

#include "UIKit/UIColor.hpp"
#include "UIKit/UIControl.hpp"
#include "UIKit/UILabel.hpp"
#include "UIKit/UIOffscreenRenderer.hpp"
#include "UIKit/UIView.hpp"
#include "UIKit/UIWindow.hpp"

int main()
{
    [[maybe_unused]] const Selector selector;
    [[maybe_unused]] const FrameLayout frameLayout;
    [[maybe_unused]] const TextLayout textLayout;
    auto root = std::make_shared<UIView>();
    auto box = std::make_shared<UIView>();
    box->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
    box->setFrame({{10, 10}, {20, 20}});
    root->addSubview(box);
    root->addSubview(std::make_shared<UILabel>());
    UIOffscreenRenderer renderer({40, 40}, 1);
    renderer.render(*root);
    const auto pixel = renderer.image()->pixelAt(20, 20);
    if (pixel != 0xFFFF0000U) {
        std::cout << "drawn " << std::hex << pixel << "\n";
        return 1;
    }
    std::cout << "ok " << UIWindow::displayAvailable() << "\n";
    return 0;
}
