// mainThread is a template in its header; this unit keeps the library a linkable target and checks that
// the header stands on its own.
#include "VelmoraCore/Thread.hpp"
