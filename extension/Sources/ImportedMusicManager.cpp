#include "ImportedMusicManager.hpp"

#include "Foundation/NSDate.hpp"
#include "Foundation/Result.hpp"
#include "Foundation/UnnamedFolder.hpp"

using vistello::FolderHandle;
using vistello::noteFailure;
using vistello::UnnamedFile;
using vistello::UnnamedFolder;

namespace VistelloShare {

namespace {
// A fresh value each time rather than a copy of the constant, which is destroyed at exit while an
// import may still be running.
ImportedMusicManager::Error failure()
{
    return ImportedMusicManager::Error(ImportedMusicManager::Error::Case::failedToImporMusic);
}
// The same, with the reason noted for this thread, so that the host can say why the file was not imported.
ImportedMusicManager::Error failure(const std::string& path, const std::string& why)
{
    noteFailure(vistello::Error::fromMessage("import", why, path).within("importing " + path));
    return failure();
}

// "tone (2).ogg" for "tone.ogg" and 2, as file managers name copies; a leading dot starts no extension.
std::string numberedName(const std::string& name, int number)
{
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return stem + " (" + std::to_string(number) + ")" + extension;
}

// Fills `copy` from `source` and dates it; throws on every failure.
template <class Copy> void write(Copy& copy, const NSURL& source)
{
    if (!copy.copyContentsFromURL(source, nullptr) ||
        !copy.setAttributes(NSDictionary{{NSFileCreationDate, NSDate::now()}}, nullptr) || !copy.synchronize(nullptr)) {
        throw failure();
    }
}

// Publishes `copy` under `name`, or the first numbered name ("name (2).ext", ...) that is free, unless one
// of those already holds the very same contents: a present name never hides a file that was not imported.
// True when published, false when the same contents were there; throws on every failure.
template <class Copy>
bool publish(std::unique_ptr<Copy> copy, const FolderHandle& folder, const NSURL& source, const std::string& name)
{
    constexpr int kMostCopies = 1000;
    for (int number = 1; number <= kMostCopies; ++number) {
        const std::string candidate = number == 1 ? name : numberedName(name, number);
        for (int attempt = 0; attempt < 8; ++attempt) { // a name taken and freed again and again: move on
            switch (folder.compareItem(candidate, source.path())) {
            case FolderHandle::Holding::sameContents:
                return false; // already there: shared before
            case FolderHandle::Holding::somethingElse:
                break; // another file: the next name
            case FolderHandle::Holding::nothing:
                if (!copy) {
                    throw failure();
                }
                switch (copy->publishAs(candidate, nullptr)) {
                case UnnamedFile::PublishResult::published:
                    return true;
                case UnnamedFile::PublishResult::nameTaken:
                    continue; // taken meanwhile: look at what took it
                case UnnamedFile::PublishResult::failed:
                    throw failure();
                }
            }
            break;
        }
    }
    throw failure(source.path(), "the names " + name + " to " + numberedName(name, kMostCopies) +
                                     " all hold other files in " + folder.path());
}
} // namespace

const std::string& ImportedMusicManager::didImportNewTracksName()
{
    static const auto* name = new std::string("didImportNewTracks"); // never destroyed: imports may outlive main
    return *name;
}

std::optional<std::string> ImportedMusicManager::applicationGroupIdentifier() const
{
    std::string why;
    return applicationGroupIdentifier(why);
}

std::optional<std::string> ImportedMusicManager::applicationGroupIdentifier(std::string& why) const
{
    const auto& info = dependencies->sbundle.infoDictionary();
    if (info.empty()) {
        why = "the bundle's Info.plist is missing or empty";
        return std::nullopt;
    }
    auto it = info.find("ApplicationGroups");
    if (it == info.end()) {
        why = "the bundle's Info.plist has no \"ApplicationGroups\"";
        return std::nullopt;
    }
    if (!it->second.array()) {
        why = "\"ApplicationGroups\" in the bundle's Info.plist is not an array of texts";
        return std::nullopt;
    }
    const auto& groups = *it->second.array();
    for (const auto& group : groups) {
        if (!group.string()) {
            why = "\"ApplicationGroups\" in the bundle's Info.plist is not an array of texts";
            return std::nullopt;
        }
    }
    if (groups.empty()) {
        why = "\"ApplicationGroups\" in the bundle's Info.plist is empty";
        return std::nullopt;
    }
    return *groups.front().string();
}

std::unique_ptr<FolderHandle> ImportedMusicManager::importedMusicFolder() const
{
    auto identifier = applicationGroupIdentifier();
    if (!identifier) {
        return nullptr;
    }
    // Opened from the data folder down without following links, and created where missing: a link at
    // "app-groups", at the container or at "imported-music" must never lead the copy elsewhere.
    return dependencies->fileManager->openFolderInApplicationGroupContainer(*identifier, {"imported-music"});
}

std::shared_ptr<NSURL> ImportedMusicManager::importedMusicFolderURL() const
{
    auto folder = importedMusicFolder();
    if (!folder) {
        return nullptr;
    }
    return NSURL::fileURLWithPath(folder->path(), true);
}

void ImportedMusicManager::importMusic(const NSURL& source)
{
    // Nothing can be imported from a web link, nor without a folder to import into: both are failures
    // the user must see, never a success with nothing imported.
    if (!source.isFileURL()) {
        throw failure(source.absoluteString(), "it is a web link, not a file");
    }
    std::string why;
    if (!applicationGroupIdentifier(why)) {
        throw failure(source.path(), why);
    }
    auto folder = importedMusicFolder(); // a failure here is noted by the file manager, with its path
    if (!folder) {
        throw failure();
    }
    std::string name = source.lastPathComponent();
    if (name.empty() || name == "." || name == ".." || name == "/") {
        throw failure(source.path(), "it has no name to be imported under");
    }
    // What writers killed mid-write left here goes first, whatever this import is.
    UnnamedFile::sweepLeftovers(*folder);
    if (folder->compareItem(name, source.path()) == FolderHandle::Holding::sameContents) {
        return; // already there: the file is in the folder, as the user asked
    }

    // Written without a name (a folder under a hidden one), so nothing appears under `name` until the
    // whole copy is complete and on disk.
    bool isFolder = false;
    bool published = false;
    if (dependencies->fileManager->fileExistsAtPath(source.path(), isFolder) && isFolder) {
        if (!UnnamedFolder::checkCanHoldCopyOf(*folder, source)) {
            throw failure(); // it would copy itself: refused before anything is written
        }
        auto copy = UnnamedFolder::createInFolder(*folder);
        if (!copy) {
            throw failure();
        }
        write(*copy, source);
        published = publish(std::move(copy), *folder, source, name);
    } else {
        auto copy = dependencies->fileManager->createUnnamedFileInFolder(*folder);
        if (!copy) {
            throw failure();
        }
        write(*copy, source);
        published = publish(std::move(copy), *folder, source, name);
    }
    if (!published) {
        return; // the same contents were there already (a concurrent import of the same file won)
    }
    dependencies->notificationCenter->postNotificationName(didImportNewTracksName(), nullptr);
}

} // namespace VistelloShare
