#pragma once

#include "PangoHandles.hpp"
#include "UIKit/NSAttributedString.hpp"

#include <Foundation/CGGeometry.hpp>
#include <memory>
#include <string>
#include <vector>

struct _cairo;

namespace vistello {

// One laid-out paragraph of attributed text: the text engine's layout for a text, a width, a line limit
// and a font scale. `update` rebuilds only when one of those changed, so views can call it every frame.
//
// Lines are set the way each script expects them, beyond the engine's defaults:
// - every line is exactly as tall as the text's font makes it (ascent + descent + line gap), whichever
//   fallback face draws its characters, so lines of any script sit the same distance apart;
// - a Korean word (a run between spaces that holds Hangul) wraps only at spaces; a word wider than the
//   whole width still breaks inside, as the last resort;
// - Chinese and Japanese text that would end in a line of one or two characters is set narrower, as far
//   as it takes no extra line, so that its lines come out balanced. Such text marks the characters of a
//   word that must not be split with word joiners (U+2060), which the engine never breaks at.
// Main thread only.
class TextLayout {
public:
    TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;
    ~TextLayout();

    // `width` <= 0 or infinite: unconstrained. `maxLines` 0: no limit.
    void update(const std::shared_ptr<const NSAttributedString>& text, double width, int maxLines, double fontScale);

    // Size of the laid-out text in points (not rounded).
    CGSize size() const;
    // Whether text was cut off by the line limit or the width.
    bool isTruncated() const;
    // Characters no available font has a glyph for.
    int unknownGlyphs() const;
    // Whether the first paragraph resolved to right-to-left.
    bool isRightToLeft() const;
    // The text of each line as laid out, in order (a line keeps the spaces it ends with).
    std::vector<std::string> lines() const;
    void draw(_cairo* cr, CGPoint origin) const;

private:
    void keepKoreanWordsWhole(PangoAttrList* list, double width) const;
    void balanceLines(double width, double fontSize);

    GObjectRef<PangoLayout> layout_;
    std::shared_ptr<const NSAttributedString> text_;
    double width_ = -1;
    int maxLines_ = -1;
    double scale_ = 0;
    double trailingKern_ = 0;
    // The width the lines were wrapped to: narrower than `width_` when balanced.
    double wrapWidth_ = -1;
    // With a font: every line this tall, baselines this far apart, the first this far below the top.
    double lineHeight_ = 0;
    double linePitch_ = 0;
    double ascent_ = 0;
};

} // namespace vistello
