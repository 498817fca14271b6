/*
 * Turns thumbnail results into text: one function runs the build and reports on it, the other
 * words the findings of a finished check. Progress and failures go to the error stream, so the
 * build's output stream gets a single summary line.
 */
#include "ThumbsCommand.hpp"

#include "Foundation/TerminalText.hpp"
#include "Photos/PHLibraryCheck.hpp"

#include <ostream>

using vistello::quotedForTerminal;

int thumbsCommand(const std::string& libraryPath, std::ostream& out, std::ostream& err, bool progress)
{
    bool shown = false;
    const auto report = PHThumbnails::build(libraryPath, [&](std::size_t done, std::size_t total) {
        if (progress) {
            err << "\rthumbnails: " << done << " of " << total << std::flush;
            shown = true;
        }
    });
    // Erases the progress line so that later messages start on an empty row; if none was drawn, no
    // escape codes are written.
    if (shown) {
        err << "\r\033[K" << std::flush;
    }
    if (!report.setAside.empty()) {
        err << "the thumbnail file was damaged: moved to " << quotedForTerminal(report.setAside) << "\n";
    }
    for (const auto& failed : report.failed) {
        err << "not made: " << quotedForTerminal(failed.localIdentifier) << ": " << quotedForTerminal(failed.reason)
            << "\n";
    }
    out << report.made << " made, " << report.present << " already there";
    if (report.staleDropped > 0) {
        out << ", " << report.staleDropped << " stale dropped";
    }
    if (!report.failed.empty()) {
        out << ", " << report.failed.size() << " failed";
    }
    out << "\n";
    // One failed asset makes the status 1; a damaged file moved aside does not.
    return report.failed.empty() ? 0 : 1;
}

void printThumbnailCheck(const PHLibraryCheck& report, bool repair, std::ostream& out)
{
    // Here repair only picks the word and drops nothing, so it must match how the check was run.
    for (const auto& identifier : report.thumbnailsStale) {
        out << (repair ? "dropped" : "stale") << " thumbnails: " << quotedForTerminal(identifier)
            << " (its asset is gone or its original changed)\n";
    }
    if (!report.thumbnailsMissing.empty()) {
        out << "thumbnails missing: " << report.thumbnailsMissing.size() << " assets (photolib thumbs makes them)\n";
    }
    if (!report.thumbnailProblem.empty()) {
        out << "thumbnails unreadable: " << quotedForTerminal(report.thumbnailProblem) << "\n";
    }
}
