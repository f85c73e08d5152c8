// Replays the inputs of a fuzz target's corpus through its entry point once
// each, without libFuzzer: linked with one fuzz target, it runs that target's
// checks on every seed and every kept regression input in the plain and the
// sanitized builds. A failed check aborts.
//
// Usage: <replay> DIRECTORY...

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The regular files of `directory`, sorted by name.
std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> paths;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return paths;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_type == DT_REG) paths.push_back(directory + "/" + entry->d_name);
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::vector<std::string> paths = filesIn(argv[i]);
    if (paths.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    for (const std::string& path : paths) {
      std::ifstream in(path, std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
