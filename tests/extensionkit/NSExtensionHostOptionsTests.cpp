#include "ExtensionKit/NSExtensionHostOptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = NSExtensionHostOptions::AttachmentKind;

// The attachments come in the order the line gives them, texts, links and paths among one another, and each
// path as typed: a dash alone, an empty word, brackets, and dashed words after "--".
TEST(NSExtensionHostOptions, AttachmentsKeepTheirOrderAndTheirWords)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<NSExtensionHostOptions::Attachment> attachments;
    };
    const std::vector<Case> cases = {
        {"interleaved",
         {"a.ogg", "--text", "hi", "b.ogg", "--url", "https://example.com/", "--text=again"},
         {{Kind::fileURL, "a.ogg"},
          {Kind::plainText, "hi"},
          {Kind::fileURL, "b.ogg"},
          {Kind::webURL, "https://example.com/"},
          {Kind::plainText, "again"}}},
        {"odd paths",
         {"-", "", "[a,b].ogg", "{}"},
         {{Kind::fileURL, "-"}, {Kind::fileURL, ""}, {Kind::fileURL, "[a,b].ogg"}, {Kind::fileURL, "{}"}}},
        {"after --", {"--headless", "--", "--text", "-x.ogg"}, {{Kind::fileURL, "--text"}, {Kind::fileURL, "-x.ogg"}}},
        {"a text that looks like an option", {"--text", "--headless"}, {{Kind::plainText, "--headless"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = NSExtensionHostOptions::parse(c.arguments);
        ASSERT_TRUE(options) << options.error().describe();
        EXPECT_EQ(options->attachments, c.attachments);
    }
    const auto flags = NSExtensionHostOptions::parse(
        {"--timeout", "5", "--timeout", "2.5", "--headless", "--auto-close", "--snapshot", "shots", "x"});
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->timeoutSeconds, 2.5); // the last one given counts
    EXPECT_TRUE(flags->headless && flags->autoClose);
    EXPECT_EQ(flags->snapshotDirectory, "shots");
}

} // namespace
