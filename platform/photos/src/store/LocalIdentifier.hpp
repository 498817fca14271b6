#pragma once

#include "Foundation/Result.hpp"

#include <string>

// A new identifier in the library's style: a random UUID followed by "/L0/001" (assets) or "/L0/040"
// (collections).
vistello::Result<std::string> makeLocalIdentifier(const char* suffix);
