// The format conversion program's option table and usage screen.
#include <cstdio>

#include "convert.h"

namespace talivo::convert {

OPTION Parameter[kOptionCount + 2] = {
    kBlankOption,
    {"Base of the labels", 'B', 1, kOptionInteger, 0, 0, 1, 0, 0, {}, 0},
    {"Element type of .npy output",
     'D',
     1,
     kOptionEnumerated,
     0,
     0,
     8,
     0,
     0,
     {"smallest", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"},
     0},
    {"Frequency column (last) in text", 'F', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Header line of field names in text output", 'H', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Name column (first) in text", 'N', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Overwrite existing file", 'O', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Quiet level", 'Q', 1, kOptionInteger, 0, 0, 99, 2, 0, {}, 0},
    {"Block width (0: from the input)", 'X', 1, kOptionInteger, 0, 0, 1000000, 0, 0, {}, 0},
    {"Block height (0: from the input)", 'Y', 1, kOptionInteger, 0, 0, 1000000, 0, 0, {}, 0},
    {"Quantize the numbers of text and .npy input", 'P', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"multiplied by 10^n and rounded", 'P', 1, kOptionInteger, 0, 0, 9, 0, 0, {}, 0},
    kBlankOption,
};

// Skipping the blank record shifts the numbering: span index 0 is record 1, and index 8 is record
// 9.
std::span<OPTION> ProgramOptions() { return std::span<OPTION>(Parameter + 1, kOptionCount); }

// Takes a record number, not a span index, and i must lie within 0 to kOptionCount + 1.
int Value_(int i) { return Parameter[i].Value; }

void PrintInfo() {
  std::printf("\n%s %s %s\n", kProgramName, kProgramVersion, kProgramDate);
  std::printf("This program converts vectors and partitionings to and from other formats.\n");
  // The %c takes only the option character; the "option" after it is literal text.
  std::printf("Usage: %s [%coption] input output [trainingset]\n", kProgramName, kOptionCharacter);
  std::printf("Formats by extension: .ts .cb .pa, text .txt .csv .tsv .dat, .npy, .bvecs .ivecs\n");
  std::printf("\n  Options:\n");
  PrintOptions(ProgramOptions());
}

void PrintVersion() { std::printf("%s %s %s\n", kProgramName, kProgramVersion, kProgramDate); }

}  // namespace talivo::convert
