#include "TextLayout.hpp"

#include "FontRegistry.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

using vistello::TextLayout;

namespace {

int toPango(double points)
{
    const double units = points * PANGO_SCALE;
    if (!std::isfinite(units)) {
        return 0;
    }
    if (units >= INT_MAX / 2.0) {
        return INT_MAX / 2;
    }
    if (units <= INT_MIN / 2.0) {
        return INT_MIN / 2;
    }
    return static_cast<int>(std::lround(units));
}

// Calls `visit(character, byteOffset)` for each character of the layout's own copy of its text (the
// engine's copy is valid UTF-8 whatever it was given).
template <class Visit> void forEachCharacter(const char* text, int begin, int end, Visit visit)
{
    for (const char* p = text + begin; p < text + end; p = g_utf8_next_char(p)) {
        visit(g_utf8_get_char(p), static_cast<int>(p - text));
    }
}

bool isHangul(gunichar c)
{
    return g_unichar_get_script(c) == G_UNICODE_SCRIPT_HANGUL;
}

bool isChineseOrJapanese(gunichar c)
{
    switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_HAN:
    case G_UNICODE_SCRIPT_HIRAGANA:
    case G_UNICODE_SCRIPT_KATAKANA:
    case G_UNICODE_SCRIPT_BOPOMOFO:
        return true;
    default:
        return false;
    }
}

// A character a reader sees: not a space, not an invisible format mark such as a word joiner.
bool isVisible(gunichar c)
{
    return !g_unichar_isspace(c) && g_unichar_type(c) != G_UNICODE_FORMAT;
}

// How many visible characters the layout's last line holds.
int lastLineLength(PangoLayout* layout)
{
    const int count = pango_layout_get_line_count(layout);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, count - 1);
    if (line == nullptr) {
        return 0;
    }
    int visible = 0;
    forEachCharacter(pango_layout_get_text(layout), line->start_index, line->start_index + line->length,
                     [&](gunichar c, int) { visible += isVisible(c) ? 1 : 0; });
    return visible;
}

// A last line of this many visible characters or fewer reads as a stray tail.
constexpr int kShortTail = 2;

} // namespace

TextLayout::TextLayout() : layout_(pango_layout_new(FontRegistry::shared().context())) {}

TextLayout::~TextLayout() = default;

void TextLayout::update(const std::shared_ptr<const NSAttributedString>& text, double width, int maxLines,
                        double fontScale)
{
    if (!(width > 0) || !std::isfinite(width)) {
        width = -1;
    }
    // The registry moved to a wider font configuration: lay out afresh in its context.
    if (PangoContext* context = FontRegistry::shared().context(); pango_layout_get_context(layout_.get()) != context) {
        layout_.reset(pango_layout_new(context));
        width_ = -2; // no width is -2: forces the rebuild below
    }
    const bool sameText = text == text_ || (text && text_ && text->isEqual(text_.get()));
    if (sameText && width == width_ && maxLines == maxLines_ && fontScale == scale_) {
        return;
    }
    text_ = text;
    width_ = width;
    maxLines_ = maxLines;
    scale_ = fontScale;

    const std::string string = text ? text->string() : std::string();
    const NSTextAttributes attributes = text ? text->attributes() : NSTextAttributes{};
    pango_layout_set_text(layout_.get(), string.c_str(), static_cast<int>(string.size()));
    pango_layout_set_width(layout_.get(), width > 0 ? toPango(width) : -1);

    const FontDescriptionHandle description(
        attributes.font ? pango_font_description_from_string(attributes.font->faceDescription().c_str())
                        : pango_font_description_new());
    pango_font_description_set_absolute_size(description.get(), (attributes.font ? attributes.font->pointSize() : 17) *
                                                                    fontScale * PANGO_SCALE);
    // Characters the face lacks come from the fallback faces, in their order, before any system font.
    FontRegistry::shared().appendFallbacks(description.get());
    pango_layout_set_font_description(layout_.get(), description.get());

    pango_layout_set_justify(layout_.get(), FALSE);
    pango_layout_set_auto_dir(layout_.get(), TRUE);
    switch (attributes.alignment.value_or(NSTextAlignment::natural)) {
    case NSTextAlignment::center:
        pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_CENTER);
        break;
    case NSTextAlignment::right:
        pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_RIGHT);
        break;
    case NSTextAlignment::justified:
        pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout_.get(), TRUE);
        break;
    case NSTextAlignment::left:
    case NSTextAlignment::natural:
        pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_LEFT);
        break;
    }
    pango_layout_set_spacing(layout_.get(), toPango(attributes.lineSpacing.value_or(0) * fontScale));
    // Lines as tall as the text's font, not as the tallest face on them: the fallback faces for Arabic,
    // Devanagari or the CJK scripts have larger ascents and descents, and would spread their lines apart.
    lineHeight_ = 0;
    ascent_ = 0;
    if (attributes.font && attributes.font->lineHeight() > 0) {
        lineHeight_ = attributes.font->lineHeight() * fontScale;
        ascent_ = attributes.font->ascender() * fontScale;
        linePitch_ = lineHeight_ + attributes.lineSpacing.value_or(0) * fontScale;
    }

    const NSLineBreakMode mode = attributes.lineBreakMode.value_or(NSLineBreakMode::byWordWrapping);
    pango_layout_set_wrap(layout_.get(),
                          mode == NSLineBreakMode::byCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    if (mode == NSLineBreakMode::byTruncatingTail) {
        ellipsize = PANGO_ELLIPSIZE_END;
    } else if (mode == NSLineBreakMode::byTruncatingHead) {
        ellipsize = PANGO_ELLIPSIZE_START;
    } else if (mode == NSLineBreakMode::byTruncatingMiddle) {
        ellipsize = PANGO_ELLIPSIZE_MIDDLE;
    }
    // Without a line limit, truncation would cut every paragraph to one line; wrap instead.
    if (maxLines <= 0) {
        ellipsize = PANGO_ELLIPSIZE_NONE;
    }
    pango_layout_set_ellipsize(layout_.get(), ellipsize);
    pango_layout_set_height(layout_.get(), maxLines > 0 ? -maxLines : -1);

    const AttributeListHandle list(pango_attr_list_new());
    trailingKern_ = 0;
    if (attributes.kern && *attributes.kern != 0 && !string.empty()) {
        // The engine spaces between characters only, so the last one never gets any; text that asks for
        // spacing after its last character too gets it added to its width.
        PangoAttribute* spacing = pango_attr_letter_spacing_new(toPango(*attributes.kern * fontScale));
        spacing->start_index = 0;
        spacing->end_index = static_cast<guint>(string.size());
        pango_attr_list_insert(list.get(), spacing);
        if (text->kernsLastCharacter()) {
            trailingKern_ = *attributes.kern * fontScale;
        }
    }
    keepKoreanWordsWhole(list.get(), width);
    pango_layout_set_attributes(layout_.get(), list.get());
    wrapWidth_ = width;

    // Characters no bundled face has: bring in the system's fonts and lay this text out again with them.
    if (pango_layout_get_unknown_glyphs_count(layout_.get()) > 0 && FontRegistry::shared().useSystemFonts()) {
        update(text, width, maxLines, fontScale);
        return;
    }
    balanceLines(width, (attributes.font ? attributes.font->pointSize() : 17) * fontScale);
}

void TextLayout::keepKoreanWordsWhole(PangoAttrList* list, double width) const
{
    // The engine breaks Hangul between any two syllables, as it does ideographs; Korean is written with
    // spaces between words and wraps there. Each word holding Hangul is kept whole unless it alone is wider
    // than the line, which then breaks it wherever it must.
    const char* text = pango_layout_get_text(layout_.get());
    const int length = static_cast<int>(std::string_view(text).size());
    GObjectRef<PangoLayout> word;
    int start = -1;
    bool korean = false;
    const auto endWord = [&](int end) {
        if (start >= 0 && korean) {
            bool fits = true;
            if (width > 0) {
                if (!word) {
                    word.reset(pango_layout_new(pango_layout_get_context(layout_.get())));
                    pango_layout_set_font_description(word.get(), pango_layout_get_font_description(layout_.get()));
                }
                pango_layout_set_text(word.get(), text + start, end - start);
                PangoRectangle logical;
                pango_layout_get_extents(word.get(), nullptr, &logical);
                fits = logical.width <= toPango(width);
            }
            if (fits) {
                PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
                whole->start_index = static_cast<guint>(start);
                whole->end_index = static_cast<guint>(end);
                pango_attr_list_insert(list, whole);
            }
        }
        start = -1;
        korean = false;
    };
    forEachCharacter(text, 0, length, [&](gunichar c, int offset) {
        if (g_unichar_isspace(c)) {
            endWord(offset);
            return;
        }
        if (start < 0) {
            start = offset;
        }
        korean = korean || isHangul(c);
    });
    endWord(length);
}

void TextLayout::balanceLines(double width, double fontSize)
{
    // Chinese and Japanese wrap between any two characters, so a paragraph often ends in a line of one or
    // two. Such text is wrapped narrower, half an em at a time, until its last line is longer; it keeps
    // its width when that would take another line (or cut it off).
    PangoLayout* layout = layout_.get();
    if (!(width > 0) || !(fontSize > 0) || pango_layout_is_ellipsized(layout)) {
        return;
    }
    const int lines = pango_layout_get_line_count(layout);
    if (lines < 2 || lastLineLength(layout) > kShortTail) {
        return;
    }
    const char* text = pango_layout_get_text(layout);
    bool ideographic = false;
    forEachCharacter(text, 0, static_cast<int>(std::string_view(text).size()),
                     [&](gunichar c, int) { ideographic = ideographic || isChineseOrJapanese(c); });
    if (!ideographic) {
        return;
    }
    for (double narrower = width - fontSize / 2; narrower > width / 2; narrower -= fontSize / 2) {
        pango_layout_set_width(layout, toPango(narrower));
        if (pango_layout_is_ellipsized(layout) || pango_layout_get_line_count(layout) > lines) {
            break;
        }
        if (lastLineLength(layout) > kShortTail) {
            wrapWidth_ = narrower;
            return;
        }
    }
    pango_layout_set_width(layout, toPango(width));
}

CGSize TextLayout::size() const
{
    if (!text_ || text_->string().empty()) {
        return {0, 0};
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout_.get(), nullptr, &logical);
    const double width = std::max(0.0, logical.width / double(PANGO_SCALE) + trailingKern_);
    if (lineHeight_ > 0) {
        return {width, lineHeight_ + (pango_layout_get_line_count(layout_.get()) - 1) * linePitch_};
    }
    return {width, logical.height / double(PANGO_SCALE)};
}

bool TextLayout::isTruncated() const
{
    if (pango_layout_is_ellipsized(layout_.get())) {
        return true;
    }
    if (maxLines_ > 0 && pango_layout_get_line_count(layout_.get()) > maxLines_) {
        return true;
    }
    // A single word wider than the width is broken inside; count that as not fitting too.
    if (width_ > 0) {
        PangoRectangle logical;
        pango_layout_get_extents(layout_.get(), nullptr, &logical);
        return logical.width > toPango(width_) + 1;
    }
    return false;
}

int TextLayout::unknownGlyphs() const
{
    return text_ && !text_->string().empty() ? pango_layout_get_unknown_glyphs_count(layout_.get()) : 0;
}

std::vector<std::string> TextLayout::lines() const
{
    std::vector<std::string> result;
    if (!text_ || text_->string().empty()) {
        return result;
    }
    const char* text = pango_layout_get_text(layout_.get());
    for (GSList* item = pango_layout_get_lines_readonly(layout_.get()); item != nullptr; item = item->next) {
        const auto* line = static_cast<const PangoLayoutLine*>(item->data);
        result.emplace_back(text + line->start_index, static_cast<std::size_t>(line->length));
    }
    return result;
}

bool TextLayout::isRightToLeft() const
{
    if (!text_ || text_->string().empty()) {
        return false;
    }
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), 0);
    return line != nullptr && line->resolved_dir == PANGO_DIRECTION_RTL;
}

void TextLayout::draw(_cairo* cr, CGPoint origin) const
{
    if (!text_ || text_->string().empty()) {
        return;
    }
    CGColor colour{0, 0, 0, 1};
    if (const auto& foreground = text_->attributes().foregroundColor) {
        colour = foreground->cgColor();
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout_.get(), nullptr, &logical);
    cairo_save(cr);
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    // Aligned layouts place their lines within the set width; the box's origin is the width's start.
    double dx = width_ > 0 ? 0 : -logical.x / double(PANGO_SCALE);
    if (width_ > 0 && wrapWidth_ < width_) {
        // Balanced lines were aligned within a narrower width: place that width as the alignment says
        // (the engine swaps left and right for a right-to-left paragraph).
        const PangoAlignment alignment = pango_layout_get_alignment(layout_.get());
        const bool right = (alignment == PANGO_ALIGN_RIGHT) != isRightToLeft();
        const double share = alignment == PANGO_ALIGN_CENTER ? 0.5 : (right ? 1.0 : 0.0);
        dx += share * (width_ - wrapWidth_);
    }
    if (lineHeight_ <= 0) {
        cairo_move_to(cr, origin.x + dx, origin.y - logical.y / double(PANGO_SCALE));
        pango_cairo_show_layout(cr, layout_.get());
    } else {
        // Each line on its own baseline, the font's line height apart; the engine still places it across.
        const LayoutIterHandle lines(pango_layout_get_iter(layout_.get()));
        double baseline = origin.y + ascent_;
        do {
            PangoRectangle line;
            pango_layout_iter_get_line_extents(lines.get(), nullptr, &line);
            cairo_move_to(cr, origin.x + dx + line.x / double(PANGO_SCALE), baseline);
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(lines.get()));
            baseline += linePitch_;
        } while (pango_layout_iter_next_line(lines.get()) != FALSE);
    }
    cairo_restore(cr);
}
