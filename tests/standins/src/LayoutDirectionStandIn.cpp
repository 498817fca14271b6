/*
 * Keeps one process-wide layout direction in an atomic, so threads can read and set it without a
 * lock. Whether the interface runs right to left is worked out separately, from the locale
 * variables of the environment, and does not consult that setting.
 */
#include <Foundation/LayoutDirection.hpp>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
std::atomic<LayoutDirectionSetting> setting{LayoutDirectionSetting::leftToRight};
}

LayoutDirectionSetting globalLayoutDirection()
{
    return setting.load();
}

void setGlobalLayoutDirection(LayoutDirectionSetting value)
{
    setting.store(value);
}

bool interfaceIsRightToLeft()
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            // The first non-empty variable decides alone, so "he_IL.UTF-8" gives "he" and true.
            // Two characters can be read even from "C", as the terminating null counts as the
            // second.
            const std::string lang(value, 2);
            return lang == "ar" || lang == "he" || lang == "fa" || lang == "ur";
        }
    }
    return false;
}
