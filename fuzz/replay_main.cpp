// Runs a fuzz target over stored inputs without the fuzzing engine, so that
// CTest replays the seed and regression inputs in every build. Each argument
// is an input file or a directory of them; a directory that does not exist
// holds no inputs. A broken promise aborts, as under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool readInput(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    unsigned char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return true;
}

// The input files an argument names, in a fixed order.
std::vector<std::string> inputsOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {path};
    std::vector<std::string> files;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string file = path + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.push_back(file);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char **argv) {
    size_t replayed = 0;
    std::vector<uint8_t> bytes;
    for (int i = 1; i < argc; ++i)
        for (const std::string &file : inputsOf(argv[i])) {
            if (!readInput(file, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            std::fprintf(stderr, "%s\n", file.c_str());
            // A copy of exactly the input's size, so that a read past its end
            // is caught as under the fuzzer.
            std::vector<uint8_t> input(bytes);
            static const uint8_t kNoByte = 0;
            LLVMFuzzerTestOneInput(input.empty() ? &kNoByte : input.data(), input.size());
            ++replayed;
        }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
