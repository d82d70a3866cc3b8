// The usage screen as the program must print it, byte for byte.
#ifndef TALIVO_TESTS_SUPPORT_USAGE_SCREEN_H
#define TALIVO_TESTS_SUPPORT_USAGE_SCREEN_H

#include <string>

namespace talivo::testing {

inline const std::string kUsageScreen =
    "\n"
    "TALIVO V.0.03 12.11.96\n"
    "This program converts codebooks to partitionings and vice versa.\n"
    "Usage: TALIVO [-option] trainingset codebook     [partitioning]    or\n"
    "       TALIVO [-option] trainingset partitioning [codebook]\n"
    "\n"
    "  Options:\n"
    "  -O               = Overwrite existing file (default=NO)\n"
    "  -Qn              = Quiet level (default=2)\n";

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_USAGE_SCREEN_H
