#pragma once

#include <Foundation/CGGeometry.hpp>
#include <string>
#include <vector>

// How a view's text came out when laid out for its current bounds, as the text engine reports it: what
// a check of every language needs to see without reading pixels.
struct UITextReport {
    // Characters that no font (bundled or system) could draw; each shows as a box with its code.
    int unknownGlyphs = 0;
    // Cut off by the line limit or the width (an ellipsis was drawn, or a word did not fit).
    bool truncated = false;
    // The direction the paragraph was laid out in, resolved from its first strong character.
    bool rightToLeft = false;
    // The laid-out text's size in points, at the font scale it is drawn with.
    CGSize size;
    double fontScale = 1;
    // The text of each line, in order, each as much of the text as the line holds (spaces and invisible
    // marks included), so that joining them gives the text back unless it was cut off.
    std::vector<std::string> lines;
};
