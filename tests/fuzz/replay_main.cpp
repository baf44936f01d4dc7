// Runs the fuzz entry once over every file of the given files and folders
// (the seed corpus), so that ordinary builds and CI exercise it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target linked with this main, which stands in for the one libFuzzer would
// supply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

// False means only that the file could not be opened. A finding does not return here: the entry
// aborts the process.
bool runOne(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::recursive_directory_iterator(arg))
                if (e.is_regular_file()) files.push_back(e.path());
            // Directory iteration has no specified order; sorting makes each run replay the files
            // in the same sequence.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                if (!runOne(f)) return 1;
                ++count;
            }
        } else {
            if (!runOne(arg)) return 1;
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // A run that replayed nothing fails, so an empty corpus folder cannot pass as a success.
    return count > 0 ? 0 : 1;
}
