// The seeds of the fuzz targets' corpora are named for what the reader must
// do with them: "valid-..." is accepted, "refused-..." is refused. Inputs
// kept from fuzzing runs carry other names and are only replayed.

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Files.h"
#include "cipher/CipherUtility.h"
#include "vault/VaultDocument.h"

namespace {

struct Seed {
  std::string name;
  std::string content;
  bool valid;
};

// The seeds of corpus `target`, in name order.
std::vector<Seed> seedsOf(const std::string& target) {
  const std::string directory = std::string(FUZZ_CORPUS_DIR) + "/" + target;
  std::vector<Seed> seeds;
  for (const std::string& name : directoryEntries(directory)) {
    const bool valid = name.compare(0, 6, "valid-") == 0;
    if (valid || name.compare(0, 8, "refused-") == 0) {
      seeds.push_back({name, readFile(directory + "/" + name), valid});
    }
  }
  return seeds;
}

TEST(SeedCorpusTest, DocumentSeedsAreReadAsNamed) {
  const std::vector<Seed> seeds = seedsOf("vault_document_fuzzer");
  ASSERT_FALSE(seeds.empty());
  for (const Seed& seed : seeds) {
    std::vector<PasswordRecord> records;
    EXPECT_EQ(VaultDocument::parse(seed.content, kDigest, records), seed.valid)
        << seed.name;
  }
}

TEST(SeedCorpusTest, VaultFileSeedsAreReadAsNamed) {
  const std::vector<Seed> seeds = seedsOf("vault_file_fuzzer");
  ASSERT_FALSE(seeds.empty());
  CipherUtility cipher;
  for (const Seed& seed : seeds) {
    std::vector<PasswordRecord> records;
    EXPECT_EQ(VaultDocument::read(seed.content, kDigest, cipher, records), seed.valid)
        << seed.name;
  }
}

TEST(SeedCorpusTest, ValidSeedsGiveTheirRecords) {
  // The three records that make-corpus.sh writes into valid-three-records.
  std::vector<PasswordRecord> records;
  CipherUtility cipher;
  const std::string directory = std::string(FUZZ_CORPUS_DIR) + "/vault_file_fuzzer/";
  ASSERT_TRUE(VaultDocument::read(readFile(directory + "valid-three-records"), kDigest,
                                  cipher, records));
  const std::vector<PasswordRecord> expected = {
      {"mail", "alice", "s3cret", "Mail account"},
      {"bank", "alice.b", "p4ss word", ""},
      {"git", "a", "x", "work & home"},
  };
  EXPECT_TRUE(sameRecords(records, expected));
  // The same file in lower case and broken into indented lines.
  for (const char* variant : {"valid-lower-case-hex", "valid-blanks-and-line-ends"}) {
    std::vector<PasswordRecord> again;
    ASSERT_TRUE(VaultDocument::read(readFile(directory + variant), kDigest, cipher, again))
        << variant;
    EXPECT_TRUE(sameRecords(again, expected)) << variant;
  }
}

}  // namespace
