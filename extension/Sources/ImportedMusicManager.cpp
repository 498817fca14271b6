#include "ImportedMusicManager.hpp"

#include "Foundation/NSDate.hpp"
#include "Foundation/UnnamedFolder.hpp"

namespace VistelloShare {

namespace {
// A fresh value each time rather than a copy of the constant, which is destroyed at exit while an
// import may still be running.
ImportedMusicManager::Error failure()
{
    return ImportedMusicManager::Error(ImportedMusicManager::Error::Case::failedToImporMusic);
}
// Fills `copy` from `source`, dates it and publishes it as `name`: true when published, false when the
// name was taken meanwhile; throws on every failure.
template <class Copy> bool writeAndPublish(std::unique_ptr<Copy> copy, const NSURL& source, const std::string& name)
{
    if (!copy || !copy->copyContentsFromURL(source, nullptr) ||
        !copy->setAttributes(NSDictionary{{NSFileCreationDate, NSDate::now()}}, nullptr) ||
        !copy->synchronize(nullptr)) {
        throw failure();
    }
    switch (copy->publishAs(name, nullptr)) {
    case UnnamedFile::PublishResult::published:
        return true;
    case UnnamedFile::PublishResult::nameTaken:
        return false;
    case UnnamedFile::PublishResult::failed:
        break;
    }
    throw failure();
}
} // namespace

const std::string& ImportedMusicManager::didImportNewTracksName()
{
    static const auto* name = new std::string("didImportNewTracks"); // never destroyed: imports may outlive main
    return *name;
}

std::optional<std::string> ImportedMusicManager::applicationGroupIdentifier() const
{
    const auto& info = dependencies->sbundle.infoDictionary();
    if (info.empty()) {
        return std::nullopt;
    }
    auto it = info.find("ApplicationGroups");
    if (it == info.end() || !it->second.array()) {
        return std::nullopt;
    }
    const auto& groups = *it->second.array();
    for (const auto& group : groups) {
        if (!group.string()) {
            return std::nullopt; // not an array of texts
        }
    }
    if (groups.empty()) {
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
        throw failure();
    }
    auto folder = importedMusicFolder();
    if (!folder) {
        throw failure();
    }
    std::string name = source.lastPathComponent();
    if (name.empty() || name == "." || name == ".." || name == "/") {
        throw failure(); // no usable name to import under
    }
    if (folder->itemExists(name)) {
        return; // already there: the file is in the folder, as the user asked
    }

    // Written without a name (a folder under a hidden one), so nothing appears under `name` until the
    // whole copy is complete and on disk.
    bool isFolder = false;
    if (dependencies->fileManager->fileExistsAtPath(source.path(), isFolder) && isFolder &&
        !UnnamedFolder::checkCanHoldCopyOf(*folder, source)) {
        throw failure(); // it would copy itself: refused before anything is written
    }
    const bool published =
        isFolder ? writeAndPublish(UnnamedFolder::createInFolder(*folder), source, name)
                 : writeAndPublish(dependencies->fileManager->createUnnamedFileInFolder(*folder), source, name);
    if (!published) {
        return; // a concurrent import of the same name won; its copy stands
    }
    dependencies->notificationCenter->postNotificationName(didImportNewTracksName(), nullptr);
}

} // namespace VistelloShare
