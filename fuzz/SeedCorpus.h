#ifndef TESSIVAR_FUZZ_SEEDCORPUS_H
#define TESSIVAR_FUZZ_SEEDCORPUS_H

// The seed corpora of the fuzz targets, written from the tests' table of the
// reader's inputs (DocumentCases.h): vault_document_fuzzer takes the
// documents, vault_file_fuzzer the vault file texts.

#include <cstddef>
#include <string>

// Writes the seeds of fuzz target `target` into the existing directory
// `directory`, one file per case, named after it; returns how many. Throws
// std::runtime_error for an unknown target, a seed file that exists already
// (as when two cases share a name) or one that cannot be written.
size_t writeSeedCorpus(const std::string& target, const std::string& directory);

#endif  // TESSIVAR_FUZZ_SEEDCORPUS_H
