#include "Foundation/FileDescriptor.hpp"

#include <unistd.h>

using vistello::FileDescriptor;

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0) {
        ::close(fd_); // the descriptor is gone even when close reports an error; never retried
    }
    fd_ = fd;
}
