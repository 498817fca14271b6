#include "CommitMark.hpp"

#include <fcntl.h>
#include <unistd.h>

using vistello::FileDescriptor;

CommitMark CommitMark::open(const std::string& databasePath)
{
    CommitMark mark;
    const std::string index = databasePath + "-shm";
    mark.index_ = FileDescriptor(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return mark;
}

std::optional<CommitMark::Header> CommitMark::read() const
{
    if (!index_) {
        return std::nullopt;
    }
    Header header{};
    // The first copy of the header: a writer fills it last, after the second copy, once the commit's
    // frames are in the log.
    if (pread(index_.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        return std::nullopt;
    }
    constexpr std::size_t kIsInit = 12; // 0 while the index is being built again
    if (header[kIsInit] == 0) {
        return std::nullopt;
    }
    return header;
}
