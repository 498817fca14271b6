#pragma once

#include <Foundation/NSBundle.hpp>
#include <UIKit/UIFont.hpp>

// Runs the tests against the assembled extension bundle, as the extension itself would.
inline void useExtensionBundle()
{
    static const bool once = [] {
        NSBundle::setMainBundle(NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE));
        return true;
    }();
    (void)once;
}
