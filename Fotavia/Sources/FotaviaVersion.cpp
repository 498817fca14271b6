#include "Fotavia/Fotavia.hpp"

extern "C" {
const double FotaviaVersionNumber = FOTAVIA_VERSION_NUMBER;
const unsigned char FotaviaVersionString[] = FOTAVIA_VERSION_STRING;
}

// The manager over the framework's own state is built here once; hosts reuse it.
template class FOTAVIA_EXPORT Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState>;
