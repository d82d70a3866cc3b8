// The conversion program: its option table with the usage screen, the
// parsing of the command line and the run sequence.
//
// The option table is the one piece of process-wide state of the program.
// Every listing and the parser have a form that works on a table given by the
// caller, so that other programs (and the tests) can use them with options of
// their own; the forms without a table use `Parameter`.
#ifndef TALIVO_PROGRAMS_TALIVO_TALIVO_H
#define TALIVO_PROGRAMS_TALIVO_TALIVO_H

#include <cstdio>
#include <span>
#include <string>

#include <talivo/cb.h>

namespace talivo {

// ---------------------------------------------------------------------------
// Option table
// ---------------------------------------------------------------------------

inline constexpr const char* kProgramName = "TALIVO";
inline constexpr const char* kProgramVersion = "V.0.03";
inline constexpr const char* kProgramDate = "12.11.96";

// The character that opens every option on the command line.
inline constexpr char kOptionCharacter = '-';

// Kinds of option value.
inline constexpr int kOptionYesNo = 0;
inline constexpr int kOptionInteger = 1;
inline constexpr int kOptionEnumerated = 2;

// Names an enumerated option can give its values 0 to 9.
inline constexpr int kEnumValueCount = 10;

// One option: a letter with its plain form (Number 0: the dash and the letter
// alone) or its k-th comma-separated value (Number k >= 1).
struct OPTION {
  const char* Document;  // description shown in the listings
  char Key;              // option letter, 'A' to 'Z'
  int Number;
  int Type;  // kOptionYesNo, kOptionInteger or kOptionEnumerated
  int Value;
  int Min;
  int Max;
  int Default;
  int SaveToFile;  // nonzero: stored by WriteOptions, loaded by ReadOptions
  const char* NameOfValue[kEnumValueCount];
  int ShallWePrint;  // nonzero: listed by PrintSelectedOptions
};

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

// Listings, on standard output.  Every one takes the options of a table; the
// forms without a table list the program's options.
void PrintInfo();  // the usage screen
void PrintOptions(std::span<const OPTION> options);
void PrintOptions();
void PrintSelectedOptions(std::span<const OPTION> options);
void PrintSelectedOptions();
// The opening of the entry of one letter, for `count` numbered values.
void PrintSyntax(int letter, int count, std::span<const OPTION> options);
void PrintSyntax(int letter, int count);
// " (default=...)" and a line feed.
void PrintDefault(const OPTION& option);
void PrintDefault(int i);
// Every value of an enumerated option, one per line.
void PrintEnumList(const OPTION& option);
void PrintEnumList(int i);

// The values of the options marked SaveToFile, 4 bytes each, least
// significant first.  A value the stream ends before is read as -1.
void ReadOptions(std::FILE* stream, std::span<OPTION> options);
void ReadOptions(std::FILE* stream);
void WriteOptions(std::FILE* stream, std::span<const OPTION> options);
void WriteOptions(std::FILE* stream);

// ---------------------------------------------------------------------------
// Command-line parsing
// ---------------------------------------------------------------------------

// Kinds of positional name, for the check that an output differs from the
// inputs.
inline constexpr int kOutputFile = 0;
inline constexpr int kInputFile = 1;
inline constexpr int kNotCompared = 3;

// One positional file name of the command line.
struct FILEPARAMETER {
  std::string* FileName;         // receives the name, or the empty string
  const char* DefaultExtension;  // given to a name without extension; "" for none
  int OptionalLevel;             // 0 required; k: filled when k names more are given
  int Kind;                      // kOutputFile, kInputFile or kNotCompared
};

// Value positions an option argument can give after its letter.
inline constexpr int kOptionValuePositions = 19;

// Applies the options of argv to the option table and assigns the names to
// the `count` records.  Returns the number of names; any unacceptable command
// line ends the process (a wrong number of names with the usage screen).
int ParseParameters(int argc, char** argv, int count, FILEPARAMETER* records);

// Applies one option argument ("-" and what follows) to the options.
void ParseOption(const char* argument, std::span<OPTION> options);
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

#endif  // TALIVO_PROGRAMS_TALIVO_TALIVO_H
