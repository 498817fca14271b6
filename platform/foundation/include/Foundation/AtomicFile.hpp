#pragma once

#include "Foundation/NSError.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vistello {

// Puts `bytes` at `path` all or nothing: they are written to a new file made beside the target
// (O_CREAT | O_EXCL | O_NOFOLLOW under a hidden name, held flocked while it is written), flushed, and
// renamed over the target. So an existing file there stays as it was until the new one is whole, a link
// at the target is replaced by the file rather than written through, and an existing file is never
// opened for writing. A folder at the target is not replaced. On failure (a full disk included) nothing
// new is left behind and `error` says what failed on which path. The new file's mode is 0666 less the
// umask. The folder holding `path` is reached as the path says (links above the target are followed).
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::shared_ptr<NSError>* error = nullptr);

} // namespace vistello
