#pragma once

#include <iosfwd>
#include <string>

struct PHLibraryCheck;

// `photolib thumbs`: makes the thumbnails the library at `libraryPath` lacks, on every core, showing its progress
// on `err` when `progress`; prints what it made and which assets failed. Exit status 0, or 1 when some failed;
// throws std::runtime_error when the library cannot be read or its thumbnail file cannot be made.
int thumbsCommand(const std::string& libraryPath, std::ostream& out, std::ostream& err, bool progress);

// The thumbnail lines of `photolib check`: stale ones (dropped with --repair) and, counted, missing ones.
void printThumbnailCheck(const PHLibraryCheck& report, bool repair, std::ostream& out);
