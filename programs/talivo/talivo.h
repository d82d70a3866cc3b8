// The conversion program: its option table with the usage screen, the
// parsing of its command line and the run sequence.
//
// The option table is the one piece of process-wide state of the program.
// The listings and the parser of cli/options.h work on any table; the forms
// here without a table use `Parameter`.
#ifndef TALIVO_PROGRAMS_TALIVO_TALIVO_H
#define TALIVO_PROGRAMS_TALIVO_TALIVO_H

#include <talivo/cb.h>

#include <cstdio>
#include <span>
#include <string>

#include "cli/options.h"

namespace talivo {

// ---------------------------------------------------------------------------
// Option table
// ---------------------------------------------------------------------------

inline constexpr const char* kProgramName = "TALIVO";
inline constexpr const char* kProgramVersion = "V.0.03";
inline constexpr const char* kProgramDate = "12.11.96";

// Options proper of the program are records 1 to OPTIONCOUNT; records 0 and
// OPTIONCOUNT + 1 are blank.
inline constexpr int OPTIONCOUNT = 2;
extern OPTION Parameter[OPTIONCOUNT + 2];

// Record numbers of the program's options.
inline constexpr int kQuietLevelOption = 1;
inline constexpr int kOverwriteOption = 2;

// The options proper of `Parameter`: records 1 to OPTIONCOUNT.
std::span<OPTION> ProgramOptions();

// Accessors by record number of `Parameter`; the number is not checked.
const char* Document_(int i);
int Key_(int i);
int Number_(int i);
int Type_(int i);
int Value_(int i);
void SetValue_(int i, int value);
int Min_(int i);
int Max_(int i);
int Default_(int i);
int SaveToFile_(int i);
const char* NameOfValue_(int i, int k);
int ShallWePrint_(int i);

// The program's listings, on standard output.
void PrintInfo();  // the usage screen
void PrintOptions();
void PrintSelectedOptions();
void PrintSyntax(int letter, int count);
void PrintDefault(int i);
void PrintEnumList(int i);

// The values of the program's options marked SaveToFile.
void ReadOptions(std::FILE* stream);
void WriteOptions(std::FILE* stream);

// ---------------------------------------------------------------------------
// Command-line parsing
// ---------------------------------------------------------------------------

// Applies the options of argv to the option table and assigns the names to
// the `count` records.  Returns the number of names; any unacceptable command
// line ends the process (a wrong number of names with the usage screen).
int ParseParameters(int argc, char** argv, int count, FILEPARAMETER* records);

// Applies one option argument ("-" and what follows) to the program's options.
void ParseOption(const char* argument);

// ---------------------------------------------------------------------------
// Run sequence
// ---------------------------------------------------------------------------

// Finds the input under its name or with "cb" or "pa" added, derives the
// output name when it is empty and gives it the extension of the output's
// kind.  Returns 1 when the output is a codebook, 0 when it is a partitioning.
int AddExtensions(std::string& inputName, std::string& outputName);

// Sets every element and the frequency of every entry in use to 0.
void EmptyCodebook(CODEBOOK& codebook);

}  // namespace talivo

// The whole run of the program: what `main` does, callable by the tests.
int TalivoMain(int argc, char** argv);

#endif  // TALIVO_PROGRAMS_TALIVO_TALIVO_H
