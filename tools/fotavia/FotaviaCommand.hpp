#pragma once

#include "Fotavia/Fotavia.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The fotavia program: parses its arguments and runs one command. Returns the exit status.
class FotaviaCommand {
public:
    FotaviaCommand(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    int run(const std::vector<std::string>& arguments);

private:
    int albums(bool json);
    int album(const std::string& name, bool json);
    struct ImageRequest {
        std::optional<std::string> assetId, file, output;
        std::optional<std::int64_t> maxSize;
    };
    int watch(std::optional<std::int64_t> limit);
    int image(const ImageRequest& request);
    int storeJPEG(const std::string& input, const std::string& identifier);
    struct BrowseOptions {
        std::optional<std::string> album, frameLog;
    };
    // In BrowseCommand.cpp.
    int browse(const BrowseOptions& options);
    // Opens the library and learns access; false (after saying why) when there is none.
    bool openLibrary();
    // The library's albums as a fresh manager fetches them; none (said on stderr) when it cannot.
    std::optional<Fotavia::PhotoLibrary> fetchLibrary();
    int usageError(const std::string& message);

    std::ostream& out_;
    std::ostream& err_;
    std::string appId_ = "fotavia";
    std::string command_; // once known: usage errors point to its own help
    std::string libraryPath_;
};
