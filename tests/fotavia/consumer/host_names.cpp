// A host that already has its own Mutex, Error, Hasher, Result and fatalError in the global namespace,
// as many programs do, and includes Fotavia after them with Fotavia's namespace opened. The SDK's headers
// must leave those names to the host: this builds with strict warnings by every compiler the test finds
// and prints "ok".
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>

class Mutex {
public:
    void lock() { ++locks; }
    int locks = 0;
};

struct Error {
    std::string message;
};

class Hasher {
public:
    std::size_t operator()(const std::string& text) const { return text.size(); }
};

template <class T> struct Result {
    T value;
};

[[noreturn]] void fatalError(const Error& error)
{
    std::cerr << "host: " << error.message << "\n";
    std::exit(1);
}

#include "Fotavia/Fotavia.hpp"

using namespace Fotavia;

int main()
{
    Mutex mutex;
    mutex.lock();
    const Error error{"unexpected"};
    const Result<std::size_t> hashed{Hasher()(error.message)};

    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    manager->fetchPhotoLibrary(true);
    const PhotoLibraryState state = manager->photoLibraryState();
    const Album album(AlbumData("id", "Title", {}));
    if (mutex.locks != 1 || hashed.value != 10 || album.assetCount() != 0) {
        fatalError(error);
    }
    std::cout << "ok " << static_cast<int>(state.isLoading) << "\n";
    return 0;
}
