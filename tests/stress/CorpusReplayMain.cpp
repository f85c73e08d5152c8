// Replays a fuzz target's inputs through its entry point once each, without
// libFuzzer: linked with one fuzz target, it runs that target's checks in the
// plain and the sanitized builds. The inputs are the target's seeds, written
// from the tests' table into a temporary directory, and the files of each
// directory named, where it exists (the kept inputs that once made the target
// fail). A failed check aborts; the name of each input goes to standard error
// before it is replayed, so the last one named is the one that failed.
//
// Usage: <replay> TARGET [DIRECTORY...]

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Files.h"
#include "SeedCorpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Input {
  std::string name;
  std::string bytes;
};

// The files of `directory` in name order, each named `prefix` and its name.
void addInputs(const std::string& directory, const std::string& prefix,
               std::vector<Input>& inputs) {
  for (const std::string& name : directoryEntries(directory)) {
    inputs.push_back({prefix + name, readFile(directory + "/" + name)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TARGET [DIRECTORY...]\n", argv[0]);
    return 2;
  }
  std::vector<Input> inputs;
  try {
    {
      // Removed before the first replay, which may abort.
      TempDir seeds;
      writeSeedCorpus(argv[1], seeds.path());
      addInputs(seeds.path(), "seed ", inputs);
    }
    for (int i = 2; i < argc; ++i) {
      if (fileExists(argv[i])) addInputs(argv[i], std::string(argv[i]) + "/", inputs);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  for (const Input& input : inputs) {
    std::fprintf(stderr, "%s\n", input.name.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.bytes.data()),
                           input.bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
