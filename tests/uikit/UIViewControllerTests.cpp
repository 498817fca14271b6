/*
 * Checks that a controller loads its view on first access and calls viewDidLoad once, and that
 * decoding can fail with null.
 */
#include <gtest/gtest.h>

#include <UIKit/UIViewController.hpp>

TEST(UIViewController, LoadsItsViewOnceThenCallsViewDidLoad)
{
    struct Controller : UIViewController {
        using UIViewController::UIViewController;
        int loads = 0;
        std::shared_ptr<UIView> custom = std::make_shared<UIView>();
        void viewDidLoad() override
        {
            ++loads;
            // Replaces the view while it is being loaded, so view() must return this one and not
            // the view it started with.
            setView(custom);
        }
    };
    auto controller = std::make_shared<Controller>(std::string("Main"), nullptr);
    EXPECT_EQ(controller->nibName(), "Main");
    // Asking whether the view is loaded must not load it.
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_EQ(controller->view(), controller->custom);
    EXPECT_EQ(controller->view(), controller->custom);
    EXPECT_EQ(controller->loads, 1);
}

TEST(UIViewController, ADecoderThatYieldsNoObjectGivesNoController)
{
    EXPECT_EQ(UIViewController::initWithCoder(NSCoder(false)), nullptr);
    EXPECT_NE(UIViewController::initWithCoder(NSCoder(true)), nullptr);
}
