// The option machinery that every program of the toolkit shares: option
// tables, their listings on the usage screen, the storage of option values,
// and the parsing of command lines into options and positional file names.
//
// Every function works on a table given by the caller; a program keeps its
// own table and its usage screen (see talivo/talivo.h for the conversion
// program's).
#ifndef TALIVO_PROGRAMS_CLI_OPTIONS_H
#define TALIVO_PROGRAMS_CLI_OPTIONS_H

#include <cstdio>
#include <span>
#include <string>

namespace talivo {

// ---------------------------------------------------------------------------
// Option tables
// ---------------------------------------------------------------------------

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

// The blank record that a program's option table starts and ends with; the
// parsers see only the records between the two.
inline constexpr OPTION kBlankOption = {" ", ' ', 0, 0, 0, 0, 0, 0, 0, {}, 0};

// The option of the table with this letter and number, or null.
template <typename Option>
Option* FindOption(std::span<Option> options, int letter, int number) {
  for (Option& option : options)
    if (option.Key == letter && option.Number == number) return &option;
  return nullptr;
}

// The listings, on standard output, of the options of a table.
void PrintOptions(std::span<const OPTION> options);
void PrintSelectedOptions(std::span<const OPTION> options);
// The opening of the entry of one letter, for `count` numbered values.
void PrintSyntax(int letter, int count, std::span<const OPTION> options);
// " (default=...)" and a line feed.
void PrintDefault(const OPTION& option);
// Every value of an enumerated option, one per line.
void PrintEnumList(const OPTION& option);

// The values of the options marked SaveToFile, 4 bytes each, least
// significant first.  A value the stream ends before is read as -1.
void ReadOptions(std::FILE* stream, std::span<OPTION> options);
void WriteOptions(std::FILE* stream, std::span<const OPTION> options);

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

// Resets every option of the table to its default, applies the options of
// argv and assigns the names to the `count` records.  Returns the number of
// names.  A wrong number of names prints "ERROR: Too many parameters" or
// "ERROR: Too few parameters" (none when no name is given), then the usage
// screen through `printUsage`, and ends the process; so does an option value
// out of range or an output name equal to an input name or, unless
// `sameFiles` is kSameFilesLater, naming the same file (RefuseSameFile).
enum SAMEFILES : int { kSameFilesNow, kSameFilesLater };
int ParseCommandLine(int argc, char** argv, std::span<OPTION> options, int count,
                     FILEPARAMETER* records, void (*printUsage)(),
                     SAMEFILES sameFiles = kSameFilesNow);

// Applies one option argument ("-" and what follows) to the options.
void ParseOption(const char* argument, std::span<OPTION> options);

// The form of ParseCommandLine's range check for programs that read a '-'
// before the digits of an option value as its sign (the later programs of
// the toolkit; the conversion program skips it as any other character): a
// negative value of an integer option ends the process with the range
// message.  Called before ParseCommandLine.
void RefuseNegativeValues(int argc, char** argv, std::span<const OPTION> options);

// Ends the process with the message for equal names when both files exist
// and are one file (the same device and inode, symbolic links followed), so
// that an output named by another spelling of an input never replaces it.
// ParseCommandLine applies it to every pair of names it compares; a program
// whose names are completed later, or that needs it only where an output may
// be replaced, applies it itself (and passes kSameFilesLater).
void RefuseSameFile(const std::string& a, const std::string& b);

// Whether an argument is "--help" or "--version": the first one found is
// answered through `printHelp` or `printVersion`, and the program then ends
// with status 0 whatever the other arguments are.
bool AnswerHelpOrVersion(int argc, char** argv, void (*printHelp)(), void (*printVersion)());

}  // namespace talivo

#endif  // TALIVO_PROGRAMS_CLI_OPTIONS_H
