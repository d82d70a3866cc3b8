// The small files that many end-to-end and fault cases start from: a
// training set t.ts of one named vector, a codebook c.cb and a partitioning
// p.pa for it, and what the two conversions make of them.
#ifndef TALIVO_TESTS_E2E_FIXTURE_FILES_H
#define TALIVO_TESTS_E2E_FIXTURE_FILES_H

#include <string>

namespace talivo::testing {

std::string TinyTrainingSet();
std::string TinyCodebook();
std::string TinyPartitioning();
// The training set with c.cb, and with p.pa.
std::string TinyPartitioningOut();
std::string TinyCodebookOut();

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_E2E_FIXTURE_FILES_H
