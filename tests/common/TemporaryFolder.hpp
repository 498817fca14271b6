/*
 * Gives a test its own folder on disk and its own environment variables, and undoes both in
 * destructors, so the cleanup also runs when a test returns early or throws. A variable that
 * points into a folder should be declared after that folder: destruction runs in reverse, so the
 * variable is restored before the folder goes.
 */
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            // create_directory returns false when the name already exists, so the loop goes on
            // until this object has made the folder itself. The counter keeps names apart within
            // one process even if the random numbers repeat.
            path_ = base / ("vistello-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(path_)) {
                break;
            }
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view relative) const { return (path_ / relative).string(); }

    // Writes `contents` to `relative`, creating parent folders.
    std::string write(std::string_view relative, std::string_view contents) const
    {
        // Joining an absolute path would drop path_, so `relative` must really be relative.
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Reads bytes unchanged. A file that cannot be opened gives an empty string, just like an empty
// file.
inline std::string readWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets an environment variable for one scope and restores the previous state afterwards.
class ScopedEnvironment {
public:
    // A null `value` unsets the variable for the scope.
    ScopedEnvironment(std::string name, const char* value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str())) {
            // Tells a variable that was set to empty text from one that was not set, which the
            // destructor must unset again.
            had_ = true;
            previous_ = old;
        }
        if (value) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnvironment()
    {
        if (had_) {
            ::setenv(name_.c_str(), previous_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string previous_;
};
