#pragma once

#include "Foundation/NSFileManager.hpp"
#include "Foundation/NSNotificationCenter.hpp"
#include "Foundation/NSURL.hpp"
#include "SBundle/SBundle.hpp"
#include "VelmoraCore/LateInit.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace VistelloShare {

// Copies shared files into the folder "imported-music" of the application-group container shared with
// the main app, stamps each new copy with the import time as its creation date, and announces it with
// "didImportNewTracks".
//
// A copy is written without a name, flushed, and only then given its final name, never replacing an
// existing item: a failed or interrupted import leaves nothing under the shared name, and the main app
// never sees a partial file. A shared folder is imported as a folder the same way (see UnnamedFolder),
// with one announcement for all of it. Several imports may run at once on different threads; of two imports of the
// same name exactly one publishes and posts, the other returns normally.
//
// `dependencies` must be assigned before the first import and not changed afterwards.
class ImportedMusicManager {
public:
    struct Dependencies {
        const SBundle sbundle;
        std::shared_ptr<NSFileManager> fileManager;
        std::shared_ptr<NSNotificationCenter> notificationCenter;
    };

    // Thrown by importMusic. One case; cases compare equal only to themselves.
    class Error : public std::exception {
    public:
        enum class Case { failedToImporMusic };
        static const Error failedToImporMusic;

        explicit Error(Case c) : case_(c) {}
        Case errorCase() const { return case_; }
        const char* what() const noexcept override { return "failedToImporMusic"; }
        friend bool operator==(const Error& a, const Error& b) { return a.case_ == b.case_; }

    private:
        Case case_;
    };

    static const std::string& didImportNewTracksName();

    ImportedMusicManager() = default;

    // Imports the file at `source` (a file URL; a symbolic link imports what it points to) unless the
    // folder already holds the same contents under its name (a normal return: the file is there). A
    // different item under that name (other bytes, a link, even a dangling one) never hides the file: it is
    // imported under the first free name "name (2).ext", "name (3).ext", ... and announced. Every import
    // first removes what imports killed mid-write left in the folder. Throws Error::failedToImporMusic,
    // with the reason noted for the calling thread (noteFailure), when `source` is no file URL, when no
    // application group is configured, the container or "imported-music" cannot be had (a symbolic link on
    // the way counts as that), a shared folder holds the folder or lies inside it, or the copy cannot be
    // written or published.
    void importMusic(const NSURL& source);

    // The folder, opened without following links; none on any failure.
    std::unique_ptr<vistello::FolderHandle> importedMusicFolder() const;
    std::shared_ptr<NSURL> importedMusicFolderURL() const;
    std::optional<std::string> applicationGroupIdentifier() const;

private:
    // The same, saying in `why` what is wrong with the entry when there is none.
    std::optional<std::string> applicationGroupIdentifier(std::string& why) const;

public:
    VelmoraCore::LateInit<Dependencies> dependencies;
};

inline const ImportedMusicManager::Error ImportedMusicManager::Error::failedToImporMusic{
    ImportedMusicManager::Error::Case::failedToImporMusic};

} // namespace VistelloShare
