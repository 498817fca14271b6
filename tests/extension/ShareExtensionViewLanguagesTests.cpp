#include "CardTestBundle.hpp"

#include <gtest/gtest.h>

#include <Foundation/RunLoop.hpp>
#include <ShareExtensionView.hpp>
#include <ShareExtensionViewController.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using vistello::RunLoop;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using VistelloShare::ShareExtensionView;
using VistelloShare::ShareExtensionViewController;
using VistelloShare::ShareExtensionViewModel;

namespace {

// Sets LANGUAGE for one scope, which is how a user picks the card's language.
class LanguageScope {
public:
    explicit LanguageScope(const std::string& language)
    {
        if (const char* old = std::getenv("LANGUAGE")) {
            previous_ = old;
        }
        ::setenv("LANGUAGE", language.c_str(), 1);
    }
    ~LanguageScope()
    {
        if (previous_) {
            ::setenv("LANGUAGE", previous_->c_str(), 1);
        } else {
            ::unsetenv("LANGUAGE");
        }
    }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    std::optional<std::string> previous_;
};

std::set<std::string> shippedLanguages()
{
    std::set<std::string> languages;
    for (const auto& entry : fs::directory_iterator(fs::path(VISTELLO_SHARE_BUNDLE) / "Resources")) {
        if (entry.path().extension() == ".lproj") {
            languages.insert(entry.path().stem().string());
        }
    }
    return languages;
}

bool rightToLeftLanguage(const std::string& language)
{
    return language == "ar" || language == "he";
}

// The label's text lies inside the label, and the label inside the card.
void expectWithin(const UIView& view, const UITextReport& text, const CGSize& card)
{
    const CGRect b = view.bounds();
    const CGPoint origin = view.convertPointToView({b.minX(), b.minY()}, nullptr);
    const CGRect frame{origin, b.size};
    EXPECT_LE(text.size.width, view.bounds().width() + 0.5);
    EXPECT_LE(text.size.height, view.bounds().height() + 0.5);
    EXPECT_GE(frame.minX(), 0);
    EXPECT_LE(frame.maxX(), card.width);
    EXPECT_GE(frame.minY(), 0);
    EXPECT_LE(frame.maxY(), card.height);
}

constexpr std::string_view kWordJoiner = "\u2060";

// Chinese and Japanese have no spaces between words: their strings join the characters of each word with
// word joiners, and lines break only where none is.
bool marksWords(const std::string& language)
{
    return language == "ja" || language == "zh-Hans";
}

// The characters of a laid-out line a reader sees: no spaces, no word joiners.
int visibleCharacters(std::string_view line)
{
    int count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte & 0xC0) == 0x80 || byte == ' ') {
            continue; // a continuation byte, or a space
        }
        if (line.substr(i).starts_with(kWordJoiner)) {
            continue;
        }
        ++count;
    }
    return count;
}

std::vector<std::pair<const char*, ShareExtensionViewModel>> cardStates()
{
    return {{"loading", ShareExtensionViewController::loadingModel()},
            {"success", ShareExtensionViewController::successModel()},
            {"error", ShareExtensionViewController::errorModel()}};
}

} // namespace

// Every language the bundle ships, in each of the card's three states: every character has a glyph
// (bundled faces first, so this holds on any machine), no text is cut off or leaves its frame, and the
// right-to-left languages lay out right to left; both in the phone-sized card drawn without a window and in
// the dialog-sized one a window gets, measured (as the program does) on the first state and kept for all.
// The PNGs stay beside the test binary for people to look at.
TEST(ShareExtensionViewLanguages, EveryShippedLanguageDrawsEveryCharacterWithinItsFramesInItsDirection)
{
    useExtensionBundle();
    const std::set<std::string> languages = shippedLanguages();
    for (const char* expected :
         {"en", "de", "fr", "ar", "es", "pt-BR", "it", "ru", "tr", "he", "hi", "ja", "zh-Hans", "ko"}) {
        EXPECT_TRUE(languages.contains(expected)) << expected;
    }
    const fs::path artifacts = fs::path(TEST_ARTIFACTS) / "languages";
    fs::create_directories(artifacts);
    const CGSize phone{390, 844};

    for (const auto& language : languages) {
        LanguageScope scope(language);
        const bool rightToLeft = rightToLeftLanguage(language);
        const std::pair<const char*, ShareExtensionViewModel> states[] = {
            {"loading", ShareExtensionViewController::loadingModel()},
            {"success", ShareExtensionViewController::successModel()},
            {"error", ShareExtensionViewController::errorModel()}};
        auto measured = ShareExtensionView::make();
        measured->setModel(states[0].second);
        const CGSize dialog = measured->sizeThatFits({0, 0});
        measured.reset();
        for (const auto& [state, model] : states) {
            for (const CGSize size : {phone, dialog}) {
                const std::string name = language + "-" + state + (size == dialog ? "-dialog" : "");
                SCOPED_TRACE(name);
                // A key missing from the language's table would show as the key itself.
                EXPECT_FALSE(model.title.starts_with("share_extension_"));
                EXPECT_FALSE(model.description.starts_with("share_extension_"));

                auto card = ShareExtensionView::make(CGRectMake(0, 0, size.width, size.height));
                card->setModel(model);
                UIOffscreenRenderer renderer(size, 2);
                renderer.render(*card);
                const auto written = renderer.writePNG((artifacts / (name + ".png")).string());
                EXPECT_TRUE(written) << written.error().describe();

                EXPECT_EQ(card->effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::rightToLeft,
                          rightToLeft);
                for (const auto& label : {card->titleLabel(), card->descriptionLabel()}) {
                    SCOPED_TRACE(label == card->titleLabel() ? "title" : "description");
                    const UITextReport text = label->textReport();
                    EXPECT_EQ(text.unknownGlyphs, 0);
                    EXPECT_FALSE(text.truncated);
                    EXPECT_EQ(text.rightToLeft, rightToLeft);
                    EXPECT_GT(text.size.width, 0);
                    expectWithin(*label, text, size);
                }
                SCOPED_TRACE("button");
                const UITextReport title = card->closeButton()->titleReport();
                EXPECT_EQ(title.unknownGlyphs, 0);
                EXPECT_FALSE(title.truncated);
                EXPECT_EQ(title.rightToLeft, rightToLeft);
                expectWithin(*card->closeButton(), title, size);

                card.reset();
                RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
            }
        }
    }
}

// Every shipped string, on cards from a small phone's width to a large one's, wraps between words: at spaces
// (Korean too, whose words the text engine would otherwise split between syllables), and in Chinese and
// Japanese outside the words their strings mark. No text ends in a line of one or two characters. The
// cards of the languages without spaces, and of Korean, are written beside the test binary at each width.
TEST(ShareExtensionViewLanguages, LinesBreakBetweenWordsAndNeverEndInAShortTail)
{
    useExtensionBundle();
    const fs::path artifacts = fs::path(TEST_ARTIFACTS) / "languages" / "wrapping";
    fs::create_directories(artifacts);
    for (const auto& language : shippedLanguages()) {
        LanguageScope scope(language);
        const bool marked = marksWords(language);
        const bool written = marked || language == "ko";
        for (const auto& [state, model] : cardStates()) {
            SCOPED_TRACE(language + " " + state);
            if (marked) {
                EXPECT_NE(model.title.find(kWordJoiner), std::string::npos);
                EXPECT_NE(model.description.find(kWordJoiner), std::string::npos);
            }
            for (int width = 300; width <= 480; width += 20) {
                SCOPED_TRACE("card width " + std::to_string(width));
                const CGSize size{double(width), 844};
                auto card = ShareExtensionView::make(CGRectMake(0, 0, size.width, size.height));
                card->setModel(model);
                card->layoutIfNeeded();
                for (const auto& label : {card->titleLabel(), card->descriptionLabel()}) {
                    SCOPED_TRACE(label == card->titleLabel() ? "title" : "description");
                    const UITextReport text = label->textReport();
                    const std::vector<std::string>& lines = text.lines;
                    ASSERT_FALSE(lines.empty());
                    EXPECT_FALSE(text.truncated);
                    std::string whole;
                    for (const auto& line : lines) {
                        whole += line;
                    }
                    EXPECT_EQ(whole, label->attributedText()->string());
                    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                        SCOPED_TRACE(lines[i] + " | " + lines[i + 1]);
                        if (marked) {
                            EXPECT_FALSE(lines[i].ends_with(kWordJoiner) || lines[i + 1].starts_with(kWordJoiner));
                        } else {
                            EXPECT_TRUE(lines[i].ends_with(' '));
                        }
                    }
                    if (lines.size() > 1) {
                        EXPECT_GT(visibleCharacters(lines.back()), 2) << lines.back();
                    }
                }
                if (written) {
                    UIOffscreenRenderer renderer(size, 1);
                    renderer.render(*card);
                    const fs::path path = artifacts / (language + "-" + state + "-" + std::to_string(width) + ".png");
                    const auto png = renderer.writePNG(path.string());
                    EXPECT_TRUE(png) << png.error().describe();
                }
                card.reset();
                RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
            }
        }
    }
}
