// The listings of an option table and the storage of option values in a
// stream.
#include "cli/options.h"

#include <talivo/file.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace talivo {

namespace {

// The entry of one letter lists at most this many numbered values.
constexpr int kListedValues = 10;

// Bytes of a stored option value.
constexpr int kStoredValueBytes = 4;

// Where the description of an option begins in the listings, and where the
// values of an enumerated option begin.
constexpr int kDescriptionColumn = 22;
constexpr int kEnumValueColumn = 28;

bool HasLetter(std::span<const OPTION> options, int letter) {
  for (const OPTION& option : options)
    if (option.Key == letter) return true;
  return false;
}

int NumberedValues(std::span<const OPTION> options, int letter) {
  int count = 0;
  for (const OPTION& option : options)
    if (option.Key == letter && option.Number > 0) ++count;
  return count;
}

// How a value of the option reads in the listings.
std::string ValueText(const OPTION& option, int value) {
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

void PrintOptions(std::span<const OPTION> options) {
  for (int letter = 'A'; letter <= 'Z'; ++letter) {
    const int count = NumberedValues(options, letter);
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

void PrintSyntax(int letter, int count, std::span<const OPTION> options) {
  if (!HasLetter(options, letter)) return;
  const char dash = kOptionCharacter;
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
  if (const OPTION* plain = FindOption(options, letter, 0))
    PrintDescription(*plain);
  else if (count > 1)
    std::printf("\n");
}

void PrintDefault(const OPTION& option) {
  std::printf(" (default=%s)\n", ValueText(option, option.Default).c_str());
}

void PrintEnumList(const OPTION& option) {
  std::printf("\n");
  for (int v = option.Min; v <= option.Max; ++v) {
    PrintSpaces(kEnumValueColumn);
    std::printf("%1i = %s%s\n", v, ValueText(option, v).c_str(),
                v == option.Default ? " (default)" : "");
  }
}

void PrintSelectedOptions(std::span<const OPTION> options) {
  for (const OPTION& option : options)
    if (option.ShallWePrint != 0)
      std::printf("%-25s = %s\n", option.Document, ValueText(option, option.Value).c_str());
}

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
    option.Value = complete ? static_cast<int>(value) : -1;
  }
}

void WriteOptions(std::FILE* stream, std::span<const OPTION> options) {
  for (const OPTION& option : options) {
    if (option.SaveToFile == 0) continue;
    const auto value = static_cast<std::uint32_t>(option.Value);
    for (int k = 0; k < kStoredValueBytes; ++k)
      WriteByte(stream, static_cast<int>((value >> (8 * k)) & 0xFFu));
  }
}

}  // namespace talivo
