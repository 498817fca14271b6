#include <gtest/gtest.h>

#include <UIKit/UIButton.hpp>
#include <UIKit/UILabel.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

class UIText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UIFont::registerFontsInFolder(VISTELLO_SHARE_BUNDLE "/Resources"); }

    static std::shared_ptr<UIFont> font(double size = 20)
    {
        auto f = UIFont::fontWithName("EuclidCircularB-Regular", size);
        EXPECT_TRUE(f);
        return f;
    }

    static std::shared_ptr<UILabel> label(const std::string& text, NSTextAttributes attributes, int lines,
                                          bool kernsLast = true)
    {
        auto l = std::make_shared<UILabel>();
        l->setNumberOfLines(lines);
        l->setAttributedText(std::make_shared<NSAttributedString>(text, std::move(attributes), kernsLast));
        return l;
    }
};

const std::string longText =
    "A title long enough to wrap over several lines when the label is kept narrow, and then some more words "
    "so that even a wide label needs a few lines for all of it.";

} // namespace

TEST_F(UIText, LineSpacingPutsConsecutiveLinesTheRequestedDistanceApart)
{
    auto f = font();
    ASSERT_GT(f->lineHeight(), 20);
    for (double distance : {22.0, 19.8, 30.0}) {
        SCOPED_TRACE(distance);
        NSTextAttributes attributes{
            .font = f, .lineSpacing = distance - f->lineHeight(), .lineBreakMode = NSLineBreakMode::byTruncatingTail};
        auto two = label(longText, attributes, 2);
        auto one = label(longText, attributes, 1);
        const double gap = two->sizeThatFits({200, kUnbounded}).height - one->sizeThatFits({200, kUnbounded}).height;
        EXPECT_NEAR(gap, distance, 1.0);
    }
}

TEST_F(UIText, LineLimitCapsTheFittedHeight)
{
    NSTextAttributes attributes{.font = font(), .lineBreakMode = NSLineBreakMode::byTruncatingTail};
    const double oneLine = label("Hi", attributes, 1).get()->sizeThatFits({200, kUnbounded}).height;
    const double limited = label(longText, attributes, 2)->sizeThatFits({200, kUnbounded}).height;
    const double unlimited = label(longText, attributes, 0)->sizeThatFits({200, kUnbounded}).height;
    EXPECT_NEAR(limited, 2 * oneLine, 2);
    EXPECT_GT(unlimited, 3 * oneLine);
}

TEST_F(UIText, LetterSpacingCanStopBeforeTheLastCharacter)
{
    NSTextAttributes plain{.font = font()};
    NSTextAttributes spaced = plain;
    spaced.kern = 5;
    const double none = label("abcd", plain, 1)->sizeThatFits({kUnbounded, kUnbounded}).width;
    const double all = label("abcd", spaced, 1, true)->sizeThatFits({kUnbounded, kUnbounded}).width;
    const double allButLast = label("abcd", spaced, 1, false)->sizeThatFits({kUnbounded, kUnbounded}).width;
    EXPECT_NEAR(all - none, 20, 1.01);
    EXPECT_NEAR(allButLast - none, 15, 1.01);
}

TEST_F(UIText, ShrinksToFitOnlyWhenAllowedAndNotBelowTheMinimumScale)
{
    NSTextAttributes attributes{.font = font(), .lineBreakMode = NSLineBreakMode::byTruncatingTail};
    const std::string text = "Slightly too long for this label";
    auto fits = label(text, attributes, 1);
    const double natural = fits->sizeThatFits({kUnbounded, kUnbounded}).width;

    struct Case {
        const char* name;
        double width;
        bool adjusts;
        double expectAtMost;
        double expectAtLeast;
    };
    const Case cases[] = {
        {"fits: full size", natural + 2, true, 1, 1},
        {"a little too wide: shrinks", natural * 0.85, true, 0.9, 0.7},
        {"far too wide: stops at the minimum", natural * 0.3, true, 0.7, 0.7},
        {"shrinking off", natural * 0.85, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = label(text, attributes, 1);
        l->setAdjustsFontSizeToFitWidth(c.adjusts);
        l->setMinimumScaleFactor(0.7);
        l->setFrame(CGRectMake(0, 0, c.width, 40));
        EXPECT_LE(l->currentFontScale(), c.expectAtMost + 1e-9);
        EXPECT_GE(l->currentFontScale(), c.expectAtLeast - 1e-9);
    }
}

TEST_F(UIText, ButtonFitsItsTitlePlusInsetsAndFallsBackToTheNormalState)
{
    auto button = std::make_shared<UIButton>();
    auto title = std::make_shared<NSAttributedString>("Close", NSTextAttributes{.font = font(17)});
    button->setAttributedTitle(title, UIControlStateValue::normal);
    const double titleWidth = button->sizeThatFits({kUnbounded, 48}).width;
    button->setContentEdgeInsets({0, 22, 0, 22});
    EXPECT_EQ(button->sizeThatFits({kUnbounded, 48}).width, titleWidth + 44);

    button->setHighlighted(true);
    EXPECT_EQ(button->currentAttributedTitle(), title);
    EXPECT_EQ(button->attributedTitleForState(UIControlStateValue::highlighted), nullptr);
}

// Text in a script the bundle has no face for (Thai, Georgian) still reads when the system has a font for
// it: the system's fonts join after the bundle's own.
TEST_F(UIText, CharactersNoBundledFaceHasComeFromTheSystemsFonts)
{
    const std::pair<const char*, const char*> rows[] = {{"สวัสดี.mp3", "0e2a"}, {"მუსიკა.ogg", "10d0"}};
    for (const auto& [text, letter] : rows) {
        SCOPED_TRACE(text);
        const std::string probe = std::string("fc-list ':charset=") + letter + "' family 2>/dev/null | grep -q .";
        if (std::system(probe.c_str()) != 0) {
            continue; // this system has no font for the script either
        }
        auto l = label(text, {.font = font()}, 1);
        l->setFrame({{0, 0}, {300, 40}});
        const UITextReport report = l->textReport();
        EXPECT_EQ(report.unknownGlyphs, 0);
        EXPECT_GT(report.size.width, 0);
    }
}

namespace {

// The characters of a laid-out line a reader sees: no spaces, no invisible marks (word joiners).
int visibleCharacters(const std::string& line)
{
    int count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte & 0xC0) == 0x80 || byte == ' ') {
            continue;
        }
        if (line.compare(i, 3, "\u2060") != 0) {
            ++count;
        }
    }
    return count;
}

// A label drawn alone at one pixel per point: which rows and columns of the bitmap hold ink.
struct Ink {
    std::vector<bool> rows;
    std::vector<bool> columns;
};

Ink inkOf(UILabel& label)
{
    const CGSize size = label.bounds().size;
    UIOffscreenRenderer renderer(size, 1);
    renderer.render(label);
    const auto image = renderer.image();
    Ink ink{std::vector<bool>(image ? image->height() : 0), std::vector<bool>(image ? image->width() : 0)};
    for (std::size_t y = 0; y < ink.rows.size(); ++y) {
        for (std::size_t x = 0; x < ink.columns.size(); ++x) {
            if ((image->pixelAt(x, y) >> 24) > 0x80) {
                ink.rows[y] = true;
                ink.columns[x] = true;
            }
        }
    }
    return ink;
}

// The first index of each run of marked entries; runs less than `gap` apart count as one (the parts of a
// syllable or a letter's dots above it).
std::vector<std::size_t> runStarts(const std::vector<bool>& marks, std::size_t gap = 1)
{
    std::vector<std::size_t> starts;
    std::size_t unmarked = gap;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i] && unmarked >= gap) {
            starts.push_back(i);
        }
        unmarked = marks[i] ? 0 : unmarked + 1;
    }
    return starts;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
    }
    return text;
}

} // namespace

// Lines sit as far apart as the font says, whichever face draws them: the fallback faces for Arabic,
// Hebrew, Devanagari and the CJK scripts have larger ascents and descents than the brand face and must not
// spread their lines.
TEST_F(UIText, LinesOfEveryScriptSitTheSameDistanceApart)
{
    const std::pair<const char*, std::string> rows[] = {
        {"English", longText},
        {"Arabic", "حدثت مشكلة أثناء استيراد هذا الملف. يرجى المحاولة مرة أخرى. يمكنك العثور على هذا الملف في "
                   "الموسيقى المستوردة."},
        {"Hebrew", "אירעה בעיה בעת ייבוא הקובץ הזה. נסו שוב. תוכלו למצוא את הקובץ במוזיקה המיובאת שלכם."},
        {"Hindi", "इस फ़ाइल को आयात करते समय एक समस्या हुई। कृपया फिर से प्रयास करें। आप इसे आयात किए गए संगीत में पा सकते हैं।"},
        {"Japanese", "ファイルのインポート中に問題が発生しました。もう一度お試しください。このファイルはインポートした"
                     "ミュージックにあります。"},
        {"Korean",
         "파일을 가져오는 중에 문제가 발생했습니다. 다시 시도해 주세요. 이 파일은 가져온 음악에서 찾을 수 있습니다."},
    };
    auto f = font();
    for (double distance : {22.0, 0.0}) {
        NSTextAttributes attributes{.font = f,
                                    .lineSpacing = distance > 0 ? distance - f->lineHeight() : 0,
                                    .lineBreakMode = NSLineBreakMode::byTruncatingTail};
        const double expected = distance > 0 ? distance : f->lineHeight();
        for (const auto& [script, text] : rows) {
            SCOPED_TRACE(std::string(script) + " " + std::to_string(distance));
            double heights[4] = {};
            for (int lines = 1; lines <= 3; ++lines) {
                heights[lines] = label(text, attributes, lines)->sizeThatFits({200, kUnbounded}).height;
            }
            EXPECT_NEAR(heights[2] - heights[1], expected, 1.0);
            EXPECT_NEAR(heights[3] - heights[2], expected, 1.0);
            EXPECT_NEAR(heights[1], f->lineHeight(), 1.0);
        }
    }
}

// As drawn, too: three identical lines of each script are drawn exactly the line distance apart.
TEST_F(UIText, DrawnLinesOfEveryScriptSitTheLineDistanceApart)
{
    constexpr double kDistance = 40;
    auto f = font();
    const NSTextAttributes attributes{.font = f, .lineSpacing = kDistance - f->lineHeight()};
    for (const char* word : {"Music", "ملف", "फ़ाइल", "音乐", "음악"}) {
        SCOPED_TRACE(word);
        const std::string three = std::string(word) + " " + word + " " + word;
        // Wide enough for three words, too narrow for a fourth.
        const double width = label(three, attributes, 1)->sizeThatFits({kUnbounded, kUnbounded}).width + 4;
        std::string nine = three;
        for (int more = 0; more < 2; ++more) {
            nine += ' ';
            nine += three;
        }
        auto l = label(nine, attributes, 0);
        l->setFrame({{0, 0}, {width, 3 * kDistance + 20}});
        ASSERT_EQ(l->textReport().lines.size(), 3U);
        const std::vector<std::size_t> tops = runStarts(inkOf(*l).rows, 8);
        ASSERT_EQ(tops.size(), 3U);
        EXPECT_NEAR(double(tops[1] - tops[0]), kDistance, 1.0);
        EXPECT_NEAR(double(tops[2] - tops[1]), kDistance, 1.0);
    }
}

// Korean wraps between words, at spaces, as it is written; a word wider than the whole line is the one
// place it may still break inside, so that nothing runs past the label's edge.
TEST_F(UIText, KoreanWrapsAtSpacesAndBreaksInsideOnlyAWordWiderThanTheLine)
{
    // Its longest word, "발생했습니다.", is about 130 points wide.
    const std::string sentence = "파일을 가져오는 중에 문제가 발생했습니다. 다시 시도해 주세요.";
    for (double width = 140; width <= 400; width += 10) {
        SCOPED_TRACE(width);
        auto l = label(sentence, {.font = font()}, 0);
        l->setFrame({{0, 0}, {width, 1000}});
        const UITextReport report = l->textReport();
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ(joined(report.lines), sentence);
        for (std::size_t i = 0; i + 1 < report.lines.size(); ++i) {
            EXPECT_TRUE(report.lines[i].ends_with(" ")) << report.lines[i] << " | " << report.lines[i + 1];
        }
        EXPECT_LE(report.size.width, width + 0.5);
    }

    const std::string longWord = "가져오기완료가져오기완료가져오기완료";
    auto l = label("음악 " + longWord + " 파일", {.font = font()}, 0);
    l->setFrame({{0, 0}, {120, 1000}});
    const UITextReport report = l->textReport();
    EXPECT_GT(report.lines.size(), 2U);
    EXPECT_LE(report.size.width, 120.5);
    EXPECT_TRUE(report.lines.front().starts_with("음악"));
    EXPECT_TRUE(report.lines.back().ends_with("파일")) << report.lines.back();
}

// Chinese and Japanese wrap between any two characters; where that would leave one or two characters alone
// on the last line, the lines are set narrower, without taking another line.
TEST_F(UIText, ChineseAndJapaneseLinesEndInMoreThanAShortTail)
{
    // Nineteen ideographs, each one em wide: k to a line take ceil(19 / k) lines, and for every k from 4 up
    // some k' <= k takes as many lines without a tail of one or two.
    const std::string text = "我们可以在这里找到你导入的所有音乐文件";
    constexpr int kCharacters = 19;
    constexpr double kEm = 20;
    for (int perLine = 4; perLine <= kCharacters + 1; ++perLine) {
        const double width = perLine * kEm + kEm / 2;
        SCOPED_TRACE(width);
        auto l = label(text, {.font = font(kEm), .alignment = NSTextAlignment::center}, 0);
        l->setFrame({{0, 0}, {width, 1000}});
        const UITextReport report = l->textReport();
        const auto needed = static_cast<std::size_t>((kCharacters + perLine - 1) / perLine);
        EXPECT_EQ(report.lines.size(), needed);
        EXPECT_EQ(joined(report.lines), text);
        if (report.lines.size() > 1) {
            EXPECT_GT(visibleCharacters(report.lines.back()), 2) << report.lines.back();
        }
        EXPECT_LE(report.size.width, width + 0.5);
    }

    // Set narrower, centred lines still sit in the middle of the label.
    auto l = label(text, {.font = font(kEm), .alignment = NSTextAlignment::center}, 0);
    const double width = 17 * kEm + kEm / 2; // 17 + 2 at full width: balanced to 16 + 3
    l->setFrame({{0, 0}, {width, 3 * kEm}});
    ASSERT_EQ(l->textReport().lines.size(), 2U);
    ASSERT_EQ(visibleCharacters(l->textReport().lines.back()), 3);
    const Ink ink = inkOf(*l);
    const std::vector<std::size_t> starts = runStarts(ink.columns);
    ASSERT_FALSE(starts.empty());
    const auto last = static_cast<std::size_t>(std::find(ink.columns.rbegin(), ink.columns.rend(), true).base() -
                                               ink.columns.begin()); // one past the last inked column
    EXPECT_NEAR(double(starts.front()), double(ink.columns.size() - last), 2.0);
}
