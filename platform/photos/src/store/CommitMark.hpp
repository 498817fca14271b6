#pragma once

#include "Foundation/FileDescriptor.hpp"

#include <array>
#include <optional>
#include <string>

// What every commit to a SQLite database in write-ahead-log mode rewrites where all its connections look:
// the header of the log's shared index ("<database>-shm"; its change counter, last frame and checksums).
// Reading it is one pread, where asking SQLite whether the database moved on takes a read transaction
// (file locks, stats and a query). Two equal reads mean that no commit ended in between.
class CommitMark {
public:
    static constexpr std::size_t kHeaderSize = 48;
    using Header = std::array<unsigned char, kHeaderSize>;

    CommitMark() = default;
    // The mark of the database at `databasePath`, which a connection of this process keeps open in WAL
    // mode (so the index exists and stays the same file). Without an index that can be read, every
    // read() answers nothing.
    static CommitMark open(const std::string& databasePath);

    // The header as it stands now; nullopt when it cannot be read.
    std::optional<Header> read() const;

private:
    vistello::FileDescriptor index_;
};
