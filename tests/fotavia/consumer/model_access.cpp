// Must NOT compile: only the framework sets a snapshot's change.
#include "Fotavia/Fotavia.hpp"

void stamp(Fotavia::PhotoLibrary& library)
{
    Fotavia::ModelAccess::setLastPHChange(library, nullptr);
}
