/*
 * Writes a fuzz target's seed corpus: the target name picks a case table, then each case's text
 * goes to its own file in the directory.
 */
#include "SeedCorpus.h"

#include <stdexcept>
#include <vector>

#include "DocumentCases.h"
#include "Files.h"

size_t writeSeedCorpus(const std::string& target, const std::string& directory) {
  const std::vector<DocumentCase>* cases = nullptr;
  if (target == "vault_document_fuzzer") cases = &documentCases();
  if (target == "vault_file_fuzzer") cases = &vaultFileCases();
  if (cases == nullptr) throw std::runtime_error("no seeds for target " + target);
  for (const DocumentCase& c : *cases) {
    const std::string path = directory + "/" + c.name;
    // Checked first, so two cases sharing a name throw instead of one seed overwriting the other.
    if (fileExists(path)) throw std::runtime_error("seed " + path + " exists already");
    writeFile(path, c.text);
  }
  return cases->size();
}
