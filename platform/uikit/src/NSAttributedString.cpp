/*
 * Holds a string with one set of attributes for its whole length and compares such texts by value,
 * which lets TextLayout::update keep its layout when given an equal text in another object.
 */
#include "UIKit/NSAttributedString.hpp"

using vistello::objectsEqual;

bool NSTextAttributes::operator==(const NSTextAttributes& other) const
{
    // An unset option differs from one set to its default: no lineSpacing is unequal to a
    // lineSpacing of 0.
    return objectsEqual(font, other.font) && objectsEqual(foregroundColor, other.foregroundColor) &&
           alignment == other.alignment && lineSpacing == other.lineSpacing && lineBreakMode == other.lineBreakMode &&
           kern == other.kern;
}

NSAttributedString::NSAttributedString(std::string string, NSTextAttributes attributes, bool kernsLastCharacter)
    : string_(std::move(string)), attributes_(std::move(attributes)), kernsLastCharacter_(kernsLastCharacter)
{
}

bool NSAttributedString::isEqual(const NSObject* other) const
{
    // The cast gives null for a null `other` too, which then compares unequal.
    const auto* text = dynamic_cast<const NSAttributedString*>(other);
    return text != nullptr && text->string_ == string_ && text->attributes_ == attributes_ &&
           text->kernsLastCharacter_ == kernsLastCharacter_;
}
