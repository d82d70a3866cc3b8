// The format conversion program: its option table with the usage screen and
// the run sequence.
#ifndef TALIVO_PROGRAMS_TALIVO_CONVERT_CONVERT_H
#define TALIVO_PROGRAMS_TALIVO_CONVERT_CONVERT_H

#include <span>

#include "cli/options.h"

namespace talivo::convert {

inline constexpr const char* kProgramName = "TALIVO-CONVERT";
inline constexpr const char* kProgramVersion = "V.0.01";
inline constexpr const char* kProgramDate = "24.12.26";

// Record numbers of the options in `Parameter`; records 0 and kOptionCount + 1
// are blank.
inline constexpr int kBaseOption = 1;
inline constexpr int kTypeOption = 2;
inline constexpr int kFrequencyOption = 3;
inline constexpr int kHeaderOption = 4;
inline constexpr int kNameOption = 5;
inline constexpr int kOverwriteOption = 6;
inline constexpr int kQuietLevelOption = 7;
inline constexpr int kBlockWidthOption = 8;
inline constexpr int kBlockHeightOption = 9;
inline constexpr int kQuantizeOption = 10;
inline constexpr int kDecimalPlacesOption = 11;
inline constexpr int kOptionCount = 11;
extern OPTION Parameter[kOptionCount + 2];

// The options proper: records 1 to kOptionCount.
std::span<OPTION> ProgramOptions();

// The value of option record i.
int Value_(int i);

// The usage screen, on standard output.
void PrintInfo();

// "TALIVO-CONVERT V.0.01 24.12.26" and a line feed, on standard output.
void PrintVersion();

}  // namespace talivo::convert

// The whole run of the program: what `main` does.
int ConvertMain(int argc, char** argv);

#endif  // TALIVO_PROGRAMS_TALIVO_CONVERT_CONVERT_H
