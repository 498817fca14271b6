#pragma once

#include <cstdint>

// The keys a view can be told about, by their keyboard usage codes.
enum class UIKeyboardHIDUsage : std::uint16_t {
    keyboardErrorUndefined = 0x03,
    keyboardReturnOrEnter = 0x28,
    keyboardEscape = 0x29,
    keyboardSpacebar = 0x2C,
    keyboardHome = 0x4A,
    keyboardPageUp = 0x4B,
    keyboardEnd = 0x4D,
    keyboardPageDown = 0x4E,
    keyboardRightArrow = 0x4F,
    keyboardLeftArrow = 0x50,
    keyboardDownArrow = 0x51,
    keyboardUpArrow = 0x52,
    keypadEnter = 0x58,
};

using UIKeyModifierFlags = std::uint32_t;
inline constexpr UIKeyModifierFlags UIKeyModifierShift = 1 << 17;
inline constexpr UIKeyModifierFlags UIKeyModifierControl = 1 << 18;
inline constexpr UIKeyModifierFlags UIKeyModifierAlternate = 1 << 19;
inline constexpr UIKeyModifierFlags UIKeyModifierCommand = 1 << 20;

// One key press, as a press's key carries it.
struct UIKey {
    UIKeyboardHIDUsage keyCode = UIKeyboardHIDUsage::keyboardErrorUndefined;
    UIKeyModifierFlags modifierFlags = 0;
    // Sent again while the key is held.
    bool isRepeat = false;
};
