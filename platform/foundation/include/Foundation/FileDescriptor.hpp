/*
 * A move-only owner of a descriptor, in which -1 stands for holding none and any negative value
 * counts as invalid.
 */
#pragma once

#include <utility>

namespace vistello {

// Owns one open file descriptor and closes it on destruction. Moves transfer ownership.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // Leaving -1 in the source keeps its destructor from closing the descriptor that this object
    // now owns.
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

} // namespace vistello
