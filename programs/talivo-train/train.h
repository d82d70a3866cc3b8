// The training program: its option table with the usage screen and the run
// sequence.
#ifndef TALIVO_PROGRAMS_TALIVO_TRAIN_TRAIN_H
#define TALIVO_PROGRAMS_TALIVO_TRAIN_TRAIN_H

#include <span>
#include <string>

#include "cli/options.h"

namespace talivo::train {

inline constexpr const char* kProgramName = "TALIVO-TRAIN";
inline constexpr const char* kProgramVersion = "V.0.01";
inline constexpr const char* kProgramDate = "22.12.26";

// Record numbers of the options in `Parameter`; records 0 and kOptionCount + 1
// are blank.
inline constexpr int kIterationsOption = 1;
inline constexpr int kCodeVectorsOption = 2;
inline constexpr int kMethodOption = 3;
inline constexpr int kOverwriteOption = 4;
inline constexpr int kQuietLevelOption = 5;
inline constexpr int kSeedOption = 6;
inline constexpr int kThreadsOption = 7;
inline constexpr int kOptionCount = 7;
extern OPTION Parameter[kOptionCount + 2];

// The options proper: records 1 to kOptionCount.
std::span<OPTION> ProgramOptions();

// The value of option record i.
int Value_(int i);

// Takes the option -C (the codebook to start from: "-Cname" or "-C name",
// the letter in either case) out of the arguments and returns its name with
// the extension "cb" added when it has none; empty when not given.  The last
// one counts.
std::string TakeStartOption(int& argc, char** argv);

// The start codebook is an input as well: an output named like it, or the
// same file under another name, ends the run with the message for equal
// names before anything is read.
void RefuseStartAsOutput(const std::string& startName, const std::string& codebookName,
                         const std::string& partitioningName);

// The usage screen, on standard output.
void PrintInfo();

// "TALIVO-TRAIN V.0.01 22.12.26" and a line feed, on standard output.
void PrintVersion();

}  // namespace talivo::train

// The whole run of the program: what `main` does.
int TrainMain(int argc, char** argv);

#endif  // TALIVO_PROGRAMS_TALIVO_TRAIN_TRAIN_H
