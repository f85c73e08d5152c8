// Writes the seed corpus of a fuzz target into a directory, for a fuzzing
// run to start from.
//
// Usage: write_seed_corpus TARGET DIRECTORY

#include <cstdio>
#include <exception>

#include "SeedCorpus.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET DIRECTORY\n", argv[0]);
    return 2;
  }
  try {
    const size_t written = writeSeedCorpus(argv[1], argv[2]);
    std::printf("%zu seeds written to %s\n", written, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
