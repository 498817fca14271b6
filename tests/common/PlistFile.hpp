#pragma once

#include "Foundation/PropertyList.hpp"
#include "TemporaryFolder.hpp"

#include <string>

// Writes `value` as an XML property list to `relative` inside `folder`.
inline std::string writePlist(const TemporaryFolder& folder, const std::string& relative,
                              const vistello::PropertyList& value)
{
    return folder.write(relative, value.toXML());
}
