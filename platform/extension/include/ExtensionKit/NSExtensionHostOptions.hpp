#pragma once

#include "Foundation/Result.hpp"

#include <optional>
#include <string>
#include <vector>

// What a person asks of the extension host on the command line:
//   [--headless] [--auto-close] [--timeout SECONDS] [--snapshot DIR] [--text TEXT] [--url URL] [--] [PATH...]
// Attachments keep their command-line order.
struct NSExtensionHostOptions {
    enum class AttachmentKind { fileURL, plainText, webURL };
    struct Attachment {
        AttachmentKind kind;
        std::string value;
        bool operator==(const Attachment&) const = default;
    };

    std::vector<Attachment> attachments;
    bool help = false;
    bool version = false;
    bool headless = false;
    bool autoClose = false;
    std::optional<double> timeoutSeconds;
    std::optional<std::string> snapshotDirectory;

    // The options in `arguments` (without the program name); none with `error` naming the offending argument.
    static vistello::Result<NSExtensionHostOptions> parse(const std::vector<std::string>& arguments);
    static std::string usage(const std::string& program);
};
