// photos_measure PROGRAM [ARGS...]: runs the program with its output discarded and prints "<ms> <peak MiB>".
// A small process of its own, so the child's peak resident size is its own: a child started straight from
// a large process inherits that process's high-water mark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "usage: photos_measure PROGRAM [ARGS...]\nPrints the run time (ms) and peak resident size (MiB).\n");
        return argc < 2 ? 2 : 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "photos_measure: cannot start %s: %s\n", argv[1], std::strerror(spawned));
        return 1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "photos_measure: lost %s\n", argv[1]);
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "photos_measure: %s failed (status %d)\n", argv[1], status);
        return 1;
    }
    std::printf("%f %f\n", ms, static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
