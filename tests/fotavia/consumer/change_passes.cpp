// Must NOT compile: only the manager folds a change into a snapshot.
#include "Fotavia/Fotavia.hpp"

void fold(Fotavia::PhotoLibrary& library)
{
    Fotavia::LibraryChangePasses::updateAlbumsContents(library, nullptr);
}
