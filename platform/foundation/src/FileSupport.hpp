#pragma once

#include "Foundation/NSDate.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/PropertyList.hpp"
#include "Foundation/Result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Helpers shared by NSFileManager and UnnamedFile.
namespace foundation_detail {

inline constexpr const char* kCreationDateAttribute = "user.creation_date";

// A failed system call `operation` on `path`, while `doing` ("opening", "creating a file in") that path:
// described as "<doing> <path>: <system's text for code>".
vistello::Error fileError(int code, std::string operation, const std::string& path, const std::string& doing);
// Reports that failure at a public entry (see reportFailure): false, and `*error` filled when asked.
bool setPosixError(std::shared_ptr<NSError>* error, int code, const std::string& path, const std::string& doing,
                   std::string operation = {});

// Copies every byte from `from` (at its start) to `to` (at its current offset): copy_file_range, or a
// read/write loop with one buffer where that call does not apply. A sparse source is copied by its data
// ranges only, so its holes stay holes in the copy.
vistello::Result<void> copyFileData(int from, int to);

// Checks the keys and value types of a settable attribute dictionary (EINVAL when one is wrong).
vistello::Result<void> validateSettableAttributes(const NSDictionary& attributes);
// Applies checked attributes to an open file.
vistello::Result<void> applyAttributes(int fd, const NSDictionary& attributes);

// The creation date kept in the extended attribute of the item at `path` (links not followed).
std::optional<NSDate> storedCreationDate(const std::string& path);

// The names in the folder open at `folder`, without "." and ".."; none when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(int folder);

// Hidden names of files and folders being written (UnnamedFile, UnnamedFolder): ".unnamed-<random>".
std::string randomHiddenName();
// The mark a writer sets on its hidden work item as soon as it is made, and takes off just before
// publishing it: a sweep removes only marked items, never a user's file that merely has such a name.
bool markAsWork(int fd);
void unmarkWork(int fd);
// Whether `name` in `folder` is the very item open at `fd` (links not followed).
bool namesThisFile(int folder, const std::string& name, int fd);
// Removes the hidden files and folders that writers killed mid-write left in `folder`: those that carry
// the work mark and that no live writer holds flocked. Best effort; whatever cannot be inspected stays.
void sweepHiddenLeftovers(int folder);
// Removes `name` in `parent` with everything in it, links not followed. Best effort.
void removeTree(int parent, const std::string& name);

} // namespace foundation_detail
