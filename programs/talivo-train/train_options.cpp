// The training program's option table and usage screen.
#include <cstdio>

#include "train.h"

namespace talivo::train {

// Holds the option records of the training program and prints its usage and version lines.
// ProgramOptions hands out the records between the two blank ends, and the same record numbers
// index Value_, so element 0 of the span is Value_(1). Value starts at 0 in each record whatever
// its Default is: -K has default 256 but reads 0 until something sets it.
OPTION Parameter[kOptionCount + 2] = {
    kBlankOption,
    {"Random swap trials (0: by size)", 'I', 1, kOptionInteger, 0, 0, 100000000, 0, 0, {}, 1},
    {"Number of code vectors", 'K', 1, kOptionInteger, 0, 1, 1000000, 256, 0, {}, 1},
    {"Method", 'M', 1, kOptionEnumerated, 0, 0, 1, 1, 0, {"k-means", "random swap"}, 1},
    {"Overwrite existing file", 'O', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Quiet level", 'Q', 1, kOptionInteger, 0, 0, 99, 2, 0, {}, 0},
    {"Seed of the random choices", 'S', 1, kOptionInteger, 0, 0, 2147483647, 1, 0, {}, 1},
    {"Threads (0: all)", 'T', 1, kOptionInteger, 0, 0, 4096, 0, 0, {}, 0},
    kBlankOption,
};

std::span<OPTION> ProgramOptions() { return std::span<OPTION>(Parameter + 1, kOptionCount); }

int Value_(int i) { return Parameter[i].Value; }

void PrintInfo() {
  std::printf("\n%s %s %s\n", kProgramName, kProgramVersion, kProgramDate);
  std::printf("This program trains a codebook for a training set.\n");
  std::printf("Usage: %s [%coption] trainingset codebook [partitioning]\n", kProgramName,
              kOptionCharacter);
  std::printf("\n  Options:\n");
  // -C has no record in the table, so its line is written by hand ahead of the generated list.
  std::printf("  -C codebook      = Codebook to start from (default=none)\n");
  PrintOptions(ProgramOptions());
}

void PrintVersion() { std::printf("%s %s %s\n", kProgramName, kProgramVersion, kProgramDate); }

}  // namespace talivo::train
