#include "Photos/PHLibraryCheck.hpp"

#include "OriginalsStore.hpp"
#include "Sqlite.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

Result<PHLibraryCheck> checkLibrary(const std::string& folder, bool repair)
{
    PHLibraryCheck report;
    VISTELLO_ASSIGN_OR_RETURN(auto db, SqliteDatabase::open((fs::path(folder) / "library.sqlite").string(), false));
    VISTELLO_TRY(db.exec("PRAGMA busy_timeout = 10000"));
    // A write transaction even for a plain check: no add may commit between listing files and rows.
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
    VISTELLO_ASSIGN_OR_RETURN(
        auto sweep,
        StagingArea::sweep(folder, db, repair ? StagingArea::SweepMode::full : StagingArea::SweepMode::report));
    report.recovered = sweep.recovered;
    report.staged = sweep.removed;
    report.busy = sweep.busy;
    std::set<std::string> recovering(sweep.recovered.begin(), sweep.recovered.end());
    // A running add moves its originals into place just after its commit: not missing, only early.
    std::set<std::string> inFlight;
    for (const auto& busy : sweep.busy) {
        std::error_code listError;
        for (auto it = fs::directory_iterator(busy, listError); !listError && it != fs::directory_iterator();
             it.increment(listError)) {
            inFlight.insert(it->path().filename().string());
        }
    }
    std::set<std::string> named;
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT identifier, original FROM assets ORDER BY id"));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            break;
        }
        const std::string path = Originals::resolve(folder, st.columnText(1));
        named.insert(fs::path(path).lexically_normal().string());
        std::error_code ec;
        if (!fs::exists(path, ec) && !recovering.count(path) && !inFlight.count(fs::path(path).filename().string())) {
            report.missing.push_back({st.columnText(0), path});
        }
    }
    std::error_code ec;
    const fs::path originals = fs::path(folder) / "originals";
    if (fs::is_directory(originals, ec)) {
        for (auto it = fs::recursive_directory_iterator(originals, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && !named.count(it->path().lexically_normal().string())) {
                report.orphans.push_back(it->path().string());
            }
        }
    }
    if (repair) {
        for (const auto& orphan : report.orphans) {
            fs::remove(orphan, ec);
        }
        report.repaired = true;
    }
    VISTELLO_TRY(tx.commit());
    return report;
}

} // namespace

PHLibraryCheck PHLibraryCheck::run(const std::string& libraryPath, bool repair)
{
    const std::string folder = fs::absolute(libraryPath).lexically_normal().string();
    auto checked = checkLibrary(folder, repair);
    if (!checked) {
        // This entry's callers (the command-line tools) take a failure as an exception naming the library.
        noteFailure(checked.error());
        throw std::runtime_error("photo library " + libraryPath + ": " + checked.error().describe());
    }
    return std::move(checked).value();
}

bool PHCommandSupport::standardErrorIsTerminal()
{
    return ::isatty(2) == 1;
}

std::string PHCommandSupport::localTimeText(double unixSeconds)
{
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e11) {
        return "-";
    }
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) {
        return "-";
    }
    char text[64];
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  magnitude / 3600, magnitude / 60 % 60);
    return text;
}
