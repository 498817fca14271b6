#include "ImportedMusicManager.hpp"

#include "Foundation/NSDate.hpp"

namespace VistelloShare {

const std::string& ImportedMusicManager::didImportNewTracksName()
{
    static const std::string name = "didImportNewTracks";
    return name;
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

std::shared_ptr<NSURL> ImportedMusicManager::importedMusicFolderURL() const
{
    auto identifier = applicationGroupIdentifier();
    if (!identifier) {
        return nullptr;
    }
    auto fileManager = dependencies->fileManager;
    auto container = fileManager->containerURLForSecurityApplicationGroupIdentifier(*identifier);
    if (!container) {
        return nullptr;
    }
    auto folder = container->URLByAppendingPathComponent("imported-music", true);
    if (!fileManager->fileExistsAtPath(folder->path())) {
        if (!fileManager->createDirectoryAtPath(folder->path(), true, {}, nullptr)) {
            return nullptr;
        }
    }
    return folder;
}

void ImportedMusicManager::importMusic(const NSURL& source)
{
    auto folder = importedMusicFolderURL();
    if (!folder) {
        return;
    }
    std::string name = source.lastPathComponent();
    if (name.empty() || name == "." || name == ".." || name == "/") {
        return; // no usable name: nothing can be imported under it
    }
    auto destination = folder->URLByAppendingPathComponent(name);
    auto fileManager = dependencies->fileManager;
    if (fileManager->fileExistsAtPath(destination->path())) {
        return;
    }

    // Written without a name, so nothing appears under `name` until the copy is complete and on disk.
    auto file = fileManager->createUnnamedFileInDirectoryAtURL(*folder, nullptr);
    if (!file || !file->copyContentsFromURL(source, nullptr) ||
        !file->setAttributes(NSDictionary{{NSFileCreationDate, NSDate::now()}}, nullptr) ||
        !file->synchronize(nullptr)) {
        throw Error::failedToImporMusic;
    }
    switch (file->publishAs(name, nullptr)) {
    case UnnamedFile::PublishResult::published:
        break;
    case UnnamedFile::PublishResult::nameTaken:
        return; // a concurrent import of the same name won; its copy stands
    case UnnamedFile::PublishResult::failed:
        throw Error::failedToImporMusic;
    }
    dependencies->notificationCenter->postNotificationName(didImportNewTracksName(), nullptr);
}

} // namespace VistelloShare
