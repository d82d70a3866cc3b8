/*
 * Turns small literal vector, codebook and partitioning entries into the bytes of whole files,
 * which the caller gets as strings to write or compare.
 */
#include "e2e/fixture_files.h"

#include "support/file_bytes.h"

namespace talivo::testing {

std::string TinyTrainingSet() { return TrainingSetFile({}, {{{3}, 2, "v"}}); }
std::string TinyCodebook() { return CodebookFile({}, {{{5}, 1}}); }
std::string TinyPartitioning() { return PartitioningFile(1, {"1"}); }
std::string TinyPartitioningOut() { return PartitioningFile(1, {"1 v"}); }
std::string TinyCodebookOut() { return CodebookFile({}, {{{3}, 2}}); }

}  // namespace talivo::testing
