// Parsing of a command line: options into an option table, positional names
// into the caller's records.
#include <sys/stat.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstring>

#include "cli/options.h"

namespace talivo {

namespace {

constexpr int kNoValue = -1;

bool IsOption(const char* argument) { return argument[0] == kOptionCharacter; }

// The decimal number at `text`, saturated at INT_MAX; `text` is left behind
// its last digit.
int ReadNumber(const char*& text) {
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const int digit = *text - '0';
    value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
  }
  return value;
}

// The value positions after the option letter: a ',' opens a position that
// stays empty, a number fills the next position and is followed by its
// separating ',', any other character is skipped.
int ScanValues(const char* text, int (&values)[kOptionValuePositions]) {
  int used = 0;
  while (used < kOptionValuePositions && *text != '\0') {
    if (*text == ',') {
      values[used++] = kNoValue;
      ++text;
    } else if (*text >= '0' && *text <= '9') {
      values[used++] = ReadNumber(text);
      text = std::strchr(text, ',');
      if (text == nullptr) break;
      ++text;
    } else {
      ++text;
    }
  }
  return used;
}

// Sets the option to `value` (a yes/no option to 1 whatever is given), or
// ends the process when the value is out of its range.
void SetOption(OPTION& option, int letter, int position, int value) {
  if (option.Type == kOptionYesNo) {
    option.Value = 1;
    return;
  }
  if (value < option.Min || value > option.Max)
    ErrorExit("ERROR: Parameter %c(%i) = %i is out of range [%i,%i].\n", letter, position, value,
              option.Min, option.Max);
  option.Value = value;
}

[[noreturn]] void UsageExit(void (*printUsage)()) {
  printUsage();
  EndProcess(kExitError);
}

int RequiredNames(int count, const FILEPARAMETER* records) {
  int required = 0;
  for (int k = 0; k < count; ++k)
    if (records[k].OptionalLevel == 0) ++required;
  return required;
}

// Assigns the names in command-line order: a record whose level needs more
// spare names than were given stays empty.
void AssignNames(int argc, char** argv, int spare, int count, FILEPARAMETER* records) {
  int current = 0;
  for (int i = 1; i < argc; ++i) {
    if (IsOption(argv[i])) continue;
    while (current < count && records[current].OptionalLevel > spare)
      records[current++].FileName->clear();
    if (current == count) return;  // levels that leave a name without a record
    FILEPARAMETER& record = records[current++];
    *record.FileName = argv[i];
    if (record.DefaultExtension[0] != '\0')
      CheckFileName(*record.FileName, record.DefaultExtension);
  }
  for (; current < count; ++current) records[current].FileName->clear();
}

bool Compared(const FILEPARAMETER& a, const FILEPARAMETER& b) {
  if (a.Kind == kInputFile && b.Kind == kInputFile) return false;
  if (a.Kind == kNotCompared || b.Kind == kNotCompared) return false;
  // A name that was not given cannot clash with another.
  return !a.FileName->empty() && !b.FileName->empty();
}

void RefuseEqualNames(int count, const FILEPARAMETER* records) {
  for (int k = 0; k < count; ++k)
    for (int l = 0; l < k; ++l)
      if (Compared(records[k], records[l]) &&
          EqualFileNames(*records[k].FileName, *records[l].FileName) != 0)
        ErrorExit("ERROR: Input and output filenames should be %s", "different.\n");
}

// Another spelling of a name ("./t.ts", a symbolic link, a hard link) is
// the same file all the same: compared by device and inode.
void RefuseSameFiles(int count, const FILEPARAMETER* records) {
  for (int k = 0; k < count; ++k)
    for (int l = 0; l < k; ++l)
      if (Compared(records[k], records[l]))
        RefuseSameFile(*records[l].FileName, *records[k].FileName);
}

}  // namespace

void RefuseNegativeValues(int argc, char** argv, std::span<const OPTION> options) {
  for (int i = 1; i < argc; ++i) {
    const char* text = argv[i];
    if (!IsOption(text) || text[1] == '\0') continue;
    const int letter = UpperAscii(text[1]);
    // The positions as ScanValues counts them, a '-' before a digit taken
    // as the sign of the number.
    int position = 0;
    for (const char* c = text + 2; *c != '\0' && position < kOptionValuePositions;) {
      if (*c == ',') {
        ++position;
        ++c;
        continue;
      }
      const bool negative = *c == '-' && c[1] >= '0' && c[1] <= '9';
      if (!negative && (*c < '0' || *c > '9')) {
        ++c;
        continue;
      }
      ++position;
      if (negative) ++c;
      const int value = ReadNumber(c);
      const OPTION* option = nullptr;
      for (const OPTION& candidate : options)
        if (candidate.Key == letter && candidate.Number == position) option = &candidate;
      if (negative && option != nullptr && option->Type != kOptionYesNo)
        ErrorExit("ERROR: Parameter %c(%i) = %i is out of range [%i,%i].\n", letter, position,
                  -value, option->Min, option->Max);
      c = std::strchr(c, ',');
      if (c == nullptr) break;
      ++c;
    }
  }
}

bool AnswerHelpOrVersion(int argc, char** argv, void (*printHelp)(), void (*printVersion)()) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      printHelp();
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      printVersion();
      return true;
    }
  }
  return false;
}

void RefuseSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
    return;
  if (first.st_dev == second.st_dev && first.st_ino == second.st_ino)
    ErrorExit("ERROR: Input and output filenames should be %s", "different.\n");
}

void ParseOption(const char* argument, std::span<OPTION> options) {
  // A lone "-" has the terminating NUL as its letter and nothing after it.
  const int letter = UpperAscii(argument[1]);
  int values[kOptionValuePositions];
  for (int& value : values) value = kNoValue;
  const int used = argument[1] != '\0' ? ScanValues(argument + 2, values) : 0;

  bool recognised = false;
  if (OPTION* plain = FindOption(options, letter, 0)) {
    SetOption(*plain, letter, 0, 1);
    recognised = true;
  }
  for (int k = 1; k <= used; ++k) {
    if (OPTION* option = FindOption(options, letter, k)) {
      SetOption(*option, letter, k, values[k - 1]);
      recognised = true;
    }
  }
  if (!recognised) std::printf("WARNING: Unknown option %c%c found.\n", kOptionCharacter, letter);
}

int ParseCommandLine(int argc, char** argv, std::span<OPTION> options, int count,
                     FILEPARAMETER* records, void (*printUsage)(), SAMEFILES sameFiles) {
  for (OPTION& option : options) option.Value = option.Default;

  int names = 0;
  for (int i = 1; i < argc; ++i) {
    if (IsOption(argv[i]))
      ParseOption(argv[i], options);
    else
      ++names;
  }

  if (names > count) {
    std::printf("ERROR: Too many parameters\n\n");
    UsageExit(printUsage);
  }
  const int required = RequiredNames(count, records);
  if (names < required) {
    if (names > 0) std::printf("ERROR: Too few parameters\n\n");
    UsageExit(printUsage);
  }

  AssignNames(argc, argv, names - required, count, records);
  RefuseEqualNames(count, records);
  if (sameFiles == kSameFilesNow) RefuseSameFiles(count, records);
  return names;
}

}  // namespace talivo
