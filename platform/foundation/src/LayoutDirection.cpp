/*
 * Keeps a process-wide layout direction setting and separately works out whether the user's
 * language is written right to left. The setting is atomic, so threads may read and change it
 * without a lock. The language test reads the environment on each call and does not consult or
 * change the setting.
 */
#include "Foundation/LayoutDirection.hpp"

#include "Locale.hpp"

#include <array>
#include <atomic>
#include <string_view>

using vistello::globalLayoutDirection;
using vistello::interfaceIsRightToLeft;
using vistello::LayoutDirectionSetting;
using vistello::setGlobalLayoutDirection;

namespace {
std::atomic<LayoutDirectionSetting> setting{LayoutDirectionSetting::leftToRight};
}

LayoutDirectionSetting vistello::globalLayoutDirection()
{
    return setting.load();
}

void vistello::setGlobalLayoutDirection(LayoutDirectionSetting value)
{
    setting.store(value);
}

bool vistello::interfaceIsRightToLeft()
{
    static constexpr std::array<std::string_view, 11> kRightToLeft = {"ar", "he", "iw", "fa", "ur", "yi",
                                                                      "ps", "sd", "ug", "dv", "ckb"};
    auto languages = foundation_detail::preferredLanguagesFromEnvironment();
    if (languages.empty()) {
        return false;
    }
    // Only the most preferred language decides, so "en:ar" gives false.
    std::string_view first = languages.front();
    // "ar_EG" is cut to "ar"; without a separator, substr takes the whole name.
    first = first.substr(0, first.find_first_of("_-"));
    for (auto code : kRightToLeft) {
        if (first == code) {
            return true;
        }
    }
    return false;
}
