// A host written against the installed SDK only, the way its documentation shows: everything through
// one include, the namespace opened, the common spellings of the image manager's result record. Built
// with strict warnings by every compiler the test finds; runs on an empty library and prints "ok".
#include "Fotavia/Fotavia.hpp"

#include <iostream>
#include <memory>

using namespace Fotavia;

int main()
{
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    manager->fetchPhotoLibrary(true);
    const PhotoLibraryState state = manager->photoLibraryState();

    PHImageManager::ResultUserInfo info;
    Fotavia::PHImageManager::ResultUserInfo same = info;
    if (!(info == same) || info.requestId) {
        std::cerr << "consumer: ResultUserInfo\n";
        return 1;
    }
    Album album(AlbumData("id", "Title", {}));
    if (album.assetCount() != 0 || album.localIdentifier() != "id") {
        std::cerr << "consumer: Album\n";
        return 1;
    }
    auto images = PhotoLibraryImageManager::shared();
    (void)images->defaultImageContentMode();
    std::cout << "ok " << FotaviaVersionNumber << " " << static_cast<int>(state.isLoading) << "\n";
    return 0;
}
