#pragma once

namespace VistelloShare {

// Marks the binary that holds the extension's code: the bundle asked for is the one containing `codeAddress`.
class BundleFinder {
public:
    static const void* codeAddress();
};

} // namespace VistelloShare
