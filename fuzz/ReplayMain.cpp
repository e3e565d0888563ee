// Runs a fuzz target's body over files, without libFuzzer: the ordinary test build replays the
// committed corpus and every kept finding of each target, so every input that once showed a
// fault runs again at each test.
// Arguments: files or folders (every regular file in them, in name order); a missing folder is
// skipped, so a target without findings needs none.

#include "FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path &argument)
{
    std::vector<fs::path> files;
    if (fs::is_directory(argument)) {
        for (const fs::directory_entry &entry : fs::directory_iterator(argument)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(argument)) {
        files.push_back(argument);
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path &file : inputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> content {std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
            if (!in.eof() && in.fail()) {
                std::cerr << file << ": cannot be read\n";
                return 1;
            }
            // A crash or a broken property aborts here, naming the input last printed.
            std::cout << file.string() << std::endl;
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(content.data()),
                                   content.size());
            ++count;
        }
    }
    std::cout << count << " inputs replayed\n";
    return count > 0 ? 0 : 1;
}
