#pragma once

#include <UIKit/UIView.hpp>

// While one lives, animations read this clock, which the test moves by hand (`clock.now += 150ms`).
class ManualClock {
public:
    ManualClock()
    {
        UIView::setAnimationClock([this] { return now; });
    }
    ~ManualClock() { UIView::setAnimationClock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    UIView::Clock::time_point now = UIView::Clock::now();
};
