// Runs the fuzz entry without libFuzzer (gcc builds): every file of a corpus folder as it is, then a
// fixed number of deterministic mutations of each (bit flips, overwritten bytes, cuts, inserted and
// repeated runs), so damaged and hostile inputs are exercised on every test run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// Declared by hand because libFuzzer supplies no header for it; the C linkage must match the
// definition.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Takes the bytes by value, so the caller's seed stays as it was, and the generator by reference,
// so successive calls go on through one sequence. The one to four edits build on each other.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> bytes, std::mt19937& random)
{
    // Gives 0 to n - 1. For n = 0 it gives 0 without dividing by zero, so callers that index must
    // check for emptiness themselves.
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::size_t{random()} % n; };
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        switch (pick(6)) {
        case 0:
            if (!bytes.empty()) {
                bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
            }
            break;
        case 1:
            if (!bytes.empty()) {
                static constexpr std::uint8_t kInteresting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xD8, 0xDA, 0xC0, 0xE1};
                bytes[pick(bytes.size())] = kInteresting[pick(sizeof kInteresting)];
            }
            break;
        case 2:
            // Cuts only: the new size runs from 0 to the present one, so the result may be empty
            // or unchanged.
            bytes.resize(pick(bytes.size() + 1));
            break;
        case 3: {
            // The extra position allows an insertion at the very end, and at 0 when there are no
            // bytes.
            const std::size_t at = pick(bytes.size() + 1);
            std::vector<std::uint8_t> run(1 + pick(16));
            for (auto& b : run) {
                b = static_cast<std::uint8_t>(random());
            }
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        case 4:
            if (bytes.size() > 4) {
                const std::size_t from = pick(bytes.size() - 2);
                // Keeps the run inside the data: with 10 bytes and from = 7, at most min(32, 2) =
                // 2 bytes are taken, 7 and 8.
                const std::size_t length = 1 + pick(std::min<std::size_t>(32, bytes.size() - from - 1));
                // Copied out first, since a vector must not insert a range of its own elements.
                const std::vector<std::uint8_t> run(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())), run.begin(), run.end());
            }
            break;
        default:
            if (bytes.size() > 2) {
                // Removes a single byte, so everything after it moves down by one.
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() - 1)));
            }
            break;
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::cout << "usage: imageio_fuzz_replay CORPUS-FOLDER [MUTATIONS-PER-FILE]\n"
                     "Runs the image-source fuzz entry on every file of the folder and on a fixed number of\n"
                     "deterministic mutations of each (default 300).\n";
        return argc < 2 ? 2 : 0;
    }
    const std::filesystem::path folder = argv[1];
    long perFile = 300;
    if (argc > 2) {
        char* end = nullptr;
        perFile = std::strtol(argv[2], &end, 10);
        // Rejects trailing text such as "12x". Zero is accepted and runs just the corpus files.
        if (!end || *end != '\0' || perFile < 0) {
            std::cerr << "imageio_fuzz_replay: mutations per file must be a non-negative number, got \"" << argv[2]
                      << "\"\n";
            return 2;
        }
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // The error code turns a missing folder into the message below instead of an exception.
    // Subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (error || files.empty()) {
        std::cerr << "imageio_fuzz_replay: no corpus files in " << folder << "\n";
        return 2;
    }
    // Directory order is unspecified; sorting gives the same order of runs each time.
    std::sort(files.begin(), files.end());
    long runs = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration.
        const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        // Seeded from the file name alone, so adding or removing other corpus files does not
        // change this file's mutations. A higher count only extends the same sequence.
        std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(file.filename().string())));
        for (long i = 0; i < perFile; ++i) {
            // Each input starts from the seed again, so damage does not pile up over the runs.
            const auto input = mutate(seed, random);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++runs;
        }
    }
    // Reached only when no input ended the process. Ten files at the default count give 10 * 301 =
    // 3010 inputs.
    std::cout << "imageio_fuzz_replay: " << runs << " inputs from " << files.size() << " corpus files, no crash\n";
    return 0;
}
