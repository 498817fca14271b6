// photos_measure [--first-row-after N] PROGRAM [ARGS...]: runs the program with its output discarded and
// prints "<ms> <peak MiB>". With --first-row-after N its output is read through a pipe instead, and a third
// figure follows: the time (ms) until line N + 1 arrived (the first row after N header lines), or -1 when the
// program wrote fewer lines.
// A small process of its own, so the child's peak resident size is its own: a child started straight from
// a large process inherits that process's high-water mark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    int first = 1;
    long headerLines = -1; // no pipe
    if (argc > 2 && std::strcmp(argv[1], "--first-row-after") == 0) {
        char* end = nullptr;
        headerLines = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || headerLines < 0) {
            std::fprintf(stderr, "photos_measure: --first-row-after needs a whole number, got %s\n", argv[2]);
            return 2;
        }
        first = 3;
    }
    if (argc <= first || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: photos_measure [--first-row-after N] PROGRAM [ARGS...]\nPrints the run time (ms) and "
                    "peak resident size (MiB), and with --first-row-after the time (ms)\nuntil the line after N "
                    "header lines arrived.\n");
        return argc <= first ? 2 : 0;
    }
    int out[2] = {-1, -1};
    if (headerLines >= 0 && pipe2(out, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "photos_measure: cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (headerLines >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[first], &actions, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (headerLines >= 0) {
        close(out[1]);
    }
    if (spawned != 0) {
        std::fprintf(stderr, "photos_measure: cannot start %s: %s\n", argv[first], std::strerror(spawned));
        return 1;
    }
    double firstRowMs = -1;
    if (headerLines >= 0) {
        long lines = 0;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            for (ssize_t i = 0; i < n && firstRowMs < 0; ++i) {
                if (buffer[i] == '\n' && ++lines > headerLines) {
                    firstRowMs =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                }
            }
        }
        close(out[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "photos_measure: lost %s\n", argv[first]);
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "photos_measure: %s failed (status %d)\n", argv[first], status);
        return 1;
    }
    if (headerLines >= 0) {
        std::printf("%f %f %f\n", ms, static_cast<double>(usage.ru_maxrss) / 1024.0, firstRowMs);
    } else {
        std::printf("%f %f\n", ms, static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    return 0;
}
