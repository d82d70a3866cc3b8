// The option table of the program, its usage screen and the listings of
// options, and the storage of option values in a stream.
#include <cstdint>
#include <cstdio>
#include <string>

#include <talivo/file.h>
#include "talivo.h"

namespace talivo {

namespace {

// Keeps the conversion program's option table and turns option tables into text and stored bytes.
// The listings, ReadOptions and WriteOptions each have a form that takes any table and a short
// form that applies it to Parameter. A usage listing goes letter by letter: PrintSyntax opens the
// entry, and PrintDescription ends it with either a default or a list of values. ValueText words
// the values for both the usage screen and the list of selected options, so the two agree.
constexpr OPTION kBlankOption = {" ", ' ', 0, 0, 0, 0, 0, 0, 0, {}, 0};

// The entry of one letter lists at most this many numbered values.
constexpr int kListedValues = 10;

// Bytes of a stored option value.
constexpr int kStoredValueBytes = 4;

// Where the description of an option begins in the listings, and where the
// values of an enumerated option begin.
constexpr int kDescriptionColumn = 22;
constexpr int kEnumValueColumn = 28;

// Letter and number together identify a record, and number 0 stands for the plain form, a letter
// without a value. If two records share both, the first one wins; callers must expect null when
// there is none.
const OPTION* FindOption(std::span<const OPTION> options, int letter, int number) {
  for (const OPTION& option : options)
    if (option.Key == letter && option.Number == number) return &option;
  return nullptr;
}

bool HasLetter(std::span<const OPTION> options, int letter) {
  for (const OPTION& option : options)
    if (option.Key == letter) return true;
  return false;
}

// Counts records, not the highest number: a letter with only n1 and n3 gives 2, and its syntax
// line would then read n1,n2.
int NumberedValues(std::span<const OPTION> options, int letter) {
  int count = 0;
  for (const OPTION& option : options)
    if (option.Key == letter && option.Number > 0) ++count;
  return count;
}

// How a value of the option reads in the listings.
std::string ValueText(const OPTION& option, int value) {
  // For types other than yes/no and enumerated, -1 is the mark of an undefined value, the same one
  // ReadOptions stores when the stream runs out.
  switch (option.Type) {
    case kOptionYesNo:
      return value != 0 ? "YES" : "NO";
    case kOptionEnumerated:
      // A table obeys 0 <= Min <= Max <= 9 with every name set; a value from
      // outside (as ReadOptions may load) shows as its number.
      if (value >= 0 && value < kEnumValueCount && option.NameOfValue[value] != nullptr)
        return option.NameOfValue[value];
      return std::to_string(value);
    default:
      return value == -1 ? "NOT DEFINED" : std::to_string(value);
  }
}

// Pads an empty string to the width count, which yields exactly that many spaces.
void PrintSpaces(int count) { std::printf("%*s", count, ""); }

// The description and the default (or the list of values) of one option.
void PrintDescription(const OPTION& option) {
  std::fputs(option.Document, stdout);
  if (option.Type == kOptionEnumerated)
    PrintEnumList(option);
  else
    PrintDefault(option);
}

}  // namespace

OPTION Parameter[OPTIONCOUNT + 2] = {
    kBlankOption,
    {"Quiet level", 'Q', 1, kOptionInteger, 0, 0, 99, 2, 0, {}, 0},
    {"Overwrite existing file", 'O', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    kBlankOption,
};

// Leaves out the blank records at both ends, so record i of Parameter is element i - 1 of this
// span.
std::span<OPTION> ProgramOptions() { return std::span<OPTION>(Parameter + 1, OPTIONCOUNT); }

const char* Document_(int i) { return Parameter[i].Document; }
int Key_(int i) { return Parameter[i].Key; }
int Number_(int i) { return Parameter[i].Number; }
int Type_(int i) { return Parameter[i].Type; }
int Value_(int i) { return Parameter[i].Value; }
void SetValue_(int i, int value) { Parameter[i].Value = value; }
int Min_(int i) { return Parameter[i].Min; }
int Max_(int i) { return Parameter[i].Max; }
int Default_(int i) { return Parameter[i].Default; }
int SaveToFile_(int i) { return Parameter[i].SaveToFile; }
const char* NameOfValue_(int i, int k) { return Parameter[i].NameOfValue[k]; }
int ShallWePrint_(int i) { return Parameter[i].ShallWePrint; }

void PrintInfo() {
  std::printf("\n%s %s %s\n", kProgramName, kProgramVersion, kProgramDate);
  std::printf("This program converts codebooks to partitionings and vice versa.\n");
  std::printf("Usage: %s [%coption] trainingset codebook     [partitioning]    or\n", kProgramName,
              kOptionCharacter);
  std::printf("       %s [%coption] trainingset partitioning [codebook]\n", kProgramName,
              kOptionCharacter);
  std::printf("\n  Options:\n");
  PrintOptions();
}

void PrintOptions(std::span<const OPTION> options) {
  // Going through the alphabet sorts the listing by letter whatever the order of the table: here O
  // comes before Q although Q is record 1. Records whose Key is not a capital letter are not
  // listed.
  for (int letter = 'A'; letter <= 'Z'; ++letter) {
    const int count = NumberedValues(options, letter);
    // This must come first, as it opens the line that the loop below may continue. For Q the count
    // is 1 with no plain form, so the loop adds "Quiet level (default=2)" to that line; for O the
    // count is 0, PrintSyntax prints the description itself and the loop finds nothing.
    PrintSyntax(letter, count, options);
    const bool plain = FindOption(options, letter, 0) != nullptr;
    for (int k = 1; k <= kListedValues; ++k) {
      const OPTION* option = FindOption(options, letter, k);
      if (option == nullptr) continue;
      // With a single numbered value and no plain form the description
      // continues the syntax line.
      if (count == 1 && plain) {
        PrintSpaces(kDescriptionColumn);
        std::printf("n: ");
      } else if (count > 1) {
        PrintSpaces(kDescriptionColumn);
        std::printf("n%1i: ", k);
      }
      PrintDescription(*option);
    }
  }
}

void PrintOptions() { PrintOptions(ProgramOptions()); }

void PrintSyntax(int letter, int count, std::span<const OPTION> options) {
  // Without this test a letter that has no option would fall into case 0 and get an entry of its
  // own.
  if (!HasLetter(options, letter)) return;
  const char dash = kOptionCharacter;
  // The forms are padded to one width so that the equals signs line up; in the default form a
  // count of 10 or more moves the sign one column to the right.
  switch (count) {
    case 0:
      std::printf("  %c%c               = ", dash, letter);
      break;
    case 1:
      std::printf("  %c%cn              = ", dash, letter);
      break;
    case 2:
      std::printf("  %c%cn1,n2          = ", dash, letter);
      break;
    case 3:
      std::printf("  %c%cn1,n2,n3       = ", dash, letter);
      break;
    default:
      std::printf("  %c%c[n1,n2,..n%i]   = ", dash, letter, count);
      break;
  }
  // A plain description ends the line itself. With several numbered values the line is ended here,
  // since each gets its own line; with just one it stays open for PrintOptions to finish.
  if (const OPTION* plain = FindOption(options, letter, 0))
    PrintDescription(*plain);
  else if (count > 1)
    std::printf("\n");
}

void PrintSyntax(int letter, int count) { PrintSyntax(letter, count, ProgramOptions()); }

// Shows Default, not the current Value, so the usage screen reads the same before and after
// parsing.
void PrintDefault(const OPTION& option) {
  std::printf(" (default=%s)\n", ValueText(option, option.Default).c_str());
}

void PrintDefault(int i) { PrintDefault(Parameter[i]); }

void PrintEnumList(const OPTION& option) {
  // Ends the description line first, so that each value from Min to Max stands on its own line.
  std::printf("\n");
  for (int v = option.Min; v <= option.Max; ++v) {
    PrintSpaces(kEnumValueColumn);
    std::printf("%1i = %s%s\n", v, ValueText(option, v).c_str(),
                v == option.Default ? " (default)" : "");
  }
}

void PrintEnumList(int i) { PrintEnumList(Parameter[i]); }

void PrintSelectedOptions(std::span<const OPTION> options) {
  for (const OPTION& option : options)
    if (option.ShallWePrint != 0)
      std::printf("%-25s = %s\n", option.Document, ValueText(option, option.Value).c_str());
}

void PrintSelectedOptions() { PrintSelectedOptions(ProgramOptions()); }

// The stream holds bare values without letters or numbers, so the table must have the same marked
// records in the same order as when it was written. Values are not checked against Min and Max.
void ReadOptions(std::FILE* stream, std::span<OPTION> options) {
  for (OPTION& option : options) {
    if (option.SaveToFile == 0) continue;
    std::uint32_t value = 0;
    bool complete = true;
    for (int k = 0; k < kStoredValueBytes && complete; ++k) {
      const int byte = std::fgetc(stream);
      if (byte == EOF)
        complete = false;
      else
        value |= static_cast<std::uint32_t>(byte) << (8 * k);
    }
    // A value cut short is dropped whole and becomes -1, as do the marked options after it once
    // the stream has ended.
    option.Value = complete ? static_cast<int>(value) : -1;
  }
}

void ReadOptions(std::FILE* stream) { ReadOptions(stream, ProgramOptions()); }

void WriteOptions(std::FILE* stream, std::span<const OPTION> options) {
  for (const OPTION& option : options) {
    if (option.SaveToFile == 0) continue;
    // The unsigned copy makes the shifts well defined for negative values: -1 is written as four
    // bytes of 255 and reads back as -1.
    const auto value = static_cast<std::uint32_t>(option.Value);
    for (int k = 0; k < kStoredValueBytes; ++k)
      WriteByte(stream, static_cast<int>((value >> (8 * k)) & 0xFFu));
  }
}

void WriteOptions(std::FILE* stream) { WriteOptions(stream, ProgramOptions()); }

}  // namespace talivo
