// Command-line parsing: the value positions of an option argument, the
// setting and range test of each kind of option, and the assignment of the
// positional names to records of every optional level.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "talivo.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::RunInChild;

// Value and default are both 0, so after parsing a 0 means that the option was not set. The
// description stays empty because no test here prints it.
OPTION Option(char key, int number, int type, int min, int max) {
  return {"", key, number, type, 0, min, max, 0, 0, {}, 0};
}

// 'V' takes values 1 to 20; 'N' one number up to INT_MAX; 'Y' a yes/no
// value; 'P' a plain integer form with a range without 1; 'E' an enumerated
// plain form and value; 'M' a plain yes/no form and one value; 'W' only
// its fifth value.
std::vector<OPTION> TestTable() {
  std::vector<OPTION> table;
  // The twentieth option exists to show that it is never reached. The minimum is -1, the value
  // that an empty position receives.
  for (int k = 1; k <= 20; ++k) table.push_back(Option('V', k, kOptionInteger, -1, 1000));
  table.push_back(Option('N', 1, kOptionInteger, 0, INT_MAX));
  table.push_back(Option('Y', 1, kOptionYesNo, 0, 1));
  // The plain form sets the value 1, which this range of 2 to 5 refuses.
  table.push_back(Option('P', 0, kOptionInteger, 2, 5));
  table.push_back(Option('E', 0, kOptionEnumerated, 0, 3));
  table.push_back(Option('E', 1, kOptionEnumerated, 0, 3));
  table.push_back(Option('M', 0, kOptionYesNo, 0, 1));
  table.push_back(Option('M', 1, kOptionInteger, 0, 9));
  table.push_back(Option('W', 5, kOptionInteger, 0, 9));
  return table;
}

// The label becomes part of the test's name, so it must be unique in its suite and hold only
// letters and digits. The argument is a bare pointer, and its text must outlive the case.
struct ValueCase {
  const char* label;
  const char* argument;
  char key;
  std::vector<std::pair<int, int>> values;  // number, value after parsing (others stay 0)
};

class OptionValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OptionValues, SetInTheirPositions) {
  const ValueCase& c = GetParam();
  std::vector<OPTION> table = TestTable();
  ParseOption(c.argument, table);
  // All options are checked, not only those of the letter given, so a value that lands on a wrong
  // letter or number fails as well.
  for (const OPTION& option : table) {
    int expected = 0;
    if (option.Key == c.key)
      for (const auto& [number, value] : c.values)
        if (number == option.Number) expected = value;
    EXPECT_EQ(option.Value, expected) << option.Key << option.Number;
  }
}

// Builds "-V1,2,3" for a count of 3, giving each position its own number as value.
std::string Values(int count) {
  std::string text = "-V";
  for (int k = 1; k <= count; ++k) text += (k > 1 ? "," : "") + std::to_string(k);
  return text;
}
// Both constants last as long as the program, which the cases below rely on when they keep c_str()
// pointers to them.
const std::string kTwentyValues = Values(20);
// The 19 commas close 19 empty positions, so the 7 stands in the twentieth and is ignored.
const std::string kTwentyCommas = "-V" + std::string(19, ',') + ",7";

// A position counts once it holds a number or is closed by a comma. "-V," therefore sets the first
// value to -1, while the comma in "-V5," does not open a second position, which stays 0. Behind a
// number everything up to the next comma is dropped: in "-V5abc9,7" the 9 is lost and 7 is the
// second value. A minus sign is skipped like other text, so no negative number can be entered, and
// a number too large for int becomes INT_MAX. A plain form is set to 1 whether or not values
// follow.
INSTANTIATE_TEST_SUITE_P(
    Positions, OptionValues,
    ::testing::Values(ValueCase{"One", "-V5", 'V', {{1, 5}}},
                      ValueCase{"LowerCaseLetter", "-v5", 'V', {{1, 5}}},
                      ValueCase{"LeadingZeros", "-V007", 'V', {{1, 7}}},
                      ValueCase{"Two", "-V5,7", 'V', {{1, 5}, {2, 7}}},
                      ValueCase{"EmptyFirst", "-V,5", 'V', {{1, -1}, {2, 5}}},
                      ValueCase{"TrailingComma", "-V5,", 'V', {{1, 5}}},
                      ValueCase{"OnlyComma", "-V,", 'V', {{1, -1}}},
                      ValueCase{"OtherCharactersSkipped", "-Vx5y,z7", 'V', {{1, 5}, {2, 7}}},
                      ValueCase{"TextBehindNumberUpToComma", "-V5abc9,7", 'V', {{1, 5}, {2, 7}}},
                      ValueCase{"MinusIsSkipped", "-V-5", 'V', {{1, 5}}},
                      ValueCase{"TwentiethNotRead",
                                kTwentyValues.c_str(),
                                'V',
                                {{1, 1},
                                 {2, 2},
                                 {3, 3},
                                 {4, 4},
                                 {5, 5},
                                 {6, 6},
                                 {7, 7},
                                 {8, 8},
                                 {9, 9},
                                 {10, 10},
                                 {11, 11},
                                 {12, 12},
                                 {13, 13},
                                 {14, 14},
                                 {15, 15},
                                 {16, 16},
                                 {17, 17},
                                 {18, 18},
                                 {19, 19}}},
                      ValueCase{"NineteenEmptyPositions",
                                kTwentyCommas.c_str(),
                                'V',
                                {{1, -1},
                                 {2, -1},
                                 {3, -1},
                                 {4, -1},
                                 {5, -1},
                                 {6, -1},
                                 {7, -1},
                                 {8, -1},
                                 {9, -1},
                                 {10, -1},
                                 {11, -1},
                                 {12, -1},
                                 {13, -1},
                                 {14, -1},
                                 {15, -1},
                                 {16, -1},
                                 {17, -1},
                                 {18, -1},
                                 {19, -1}}},
                      ValueCase{"TooLargeForInt", "-N99999999999999999999", 'N', {{1, INT_MAX}}},
                      ValueCase{"LargestInt", "-N2147483647", 'N', {{1, INT_MAX}}},
                      ValueCase{"YesNoValueIgnoresNumber", "-Y0", 'Y', {{1, 1}}},
                      ValueCase{"EnumeratedPlainAndValue", "-E3", 'E', {{0, 1}, {1, 3}}},
                      ValueCase{"PlainFormWithValues", "-M4", 'M', {{0, 1}, {1, 4}}},
                      ValueCase{"PlainFormAlone", "-M", 'M', {{0, 1}}},
                      ValueCase{"OnlyPositionWithOptionCounts", "-W1,2,3,4,5", 'W', {{5, 5}}}),
    [](const ::testing::TestParamInfo<ValueCase>& c) { return std::string(c.param.label); });

struct MessageCase {
  const char* label;
  const char* argument;
  int status;
  // A std::string and not a char pointer, because one expected message contains a zero byte.
  std::string out;
};

class OptionMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(OptionMessages, OnStandardOutput) {
  const MessageCase& c = GetParam();
  // A value out of range ends the process, so the parsing runs in a child, and the exit status
  // tells an error (255) from a warning, after which ParseOption returns.
  const ChildResult result = RunInChild([&] {
    std::vector<OPTION> table = TestTable();
    ParseOption(c.argument, table);
  });
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
}

// The number in parentheses is the position of the value, with 0 for the plain form, and the
// letter is shown in upper case even for "-e4". A letter is also unknown if none of the given
// positions has an option: W has only a fifth value, so four values match nothing. For a lone dash
// the letter is the zero byte that ends the argument, and the message contains it, which is why
// the length 34 is given.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionMessages,
    ::testing::Values(MessageCase{"AboveMax", "-V1,1001", 255,
                                  "ERROR: Parameter V(2) = 1001 is out of range [-1,1000].\n"},
                      MessageCase{"PlainOneOutOfRange", "-P", 255,
                                  "ERROR: Parameter P(0) = 1 is out of range [2,5].\n"},
                      MessageCase{"EnumeratedAboveMax", "-e4", 255,
                                  "ERROR: Parameter E(1) = 4 is out of range [0,3].\n"},
                      MessageCase{"UnknownLetter", "-x5", testing::kReturnedNormally,
                                  "WARNING: Unknown option -X found.\n"},
                      MessageCase{"ValuesWithoutOption", "-W1,2,3,4", testing::kReturnedNormally,
                                  "WARNING: Unknown option -W found.\n"},
                      MessageCase{"LoneDash", "-", testing::kReturnedNormally,
                                  std::string("WARNING: Unknown option -\0 found.\n", 34)},
                      MessageCase{"DigitAsLetter", "-5", testing::kReturnedNormally,
                                  "WARNING: Unknown option -5 found.\n"}),
    [](const ::testing::TestParamInfo<MessageCase>& c) { return std::string(c.param.label); });

// The program's own options, through ParseOption.
TEST(ProgramOptions, QuietLevelAndOverwrite) {
  struct Case {
    const char* argument;
    int quiet;
    int overwrite;
  };
  // Q has no plain form, so "-Q" alone only warns and leaves the 2. The second number of "-Q5,7"
  // has no option but brings no warning, because the first one matched. "-O0" still switches
  // overwriting on, since the digit is not used.
  for (const Case& c : {Case{"-Q5", 5, 0}, Case{"-q5", 5, 0}, Case{"-Q007", 7, 0},
                        Case{"-Q5,7", 5, 0}, Case{"-Q99", 99, 0}, Case{"-O", 2, 1},
                        Case{"-o", 2, 1}, Case{"-O0", 2, 1}, Case{"-Q", 2, 0}}) {
    // ParseOption does not reset anything itself, so each case has to start from the defaults or
    // it would see the values of the case before.
    for (OPTION& option : ProgramOptions()) option.Value = option.Default;
    // The argument is parsed twice: in a child to capture what is printed, whose changes to the
    // options are lost with it, and then in this process to inspect the values.
    const ChildResult silenced = RunInChild([&] { ParseOption(c.argument); });
    ParseOption(c.argument);
    EXPECT_EQ(Value_(kQuietLevelOption), c.quiet) << c.argument;
    EXPECT_EQ(Value_(kOverwriteOption), c.overwrite) << c.argument;
    EXPECT_EQ(silenced.out,
              std::string(c.argument) == "-Q" ? "WARNING: Unknown option -Q found.\n" : "");
  }
}

// Builds an argument vector that lives as long as the object.
struct Arguments {
  // The pointers lead into this object's own strings, so neither list may change after
  // construction, and the object is to be used in place rather than copied. The closing null
  // pointer ends the vector as in main and is not counted by argc().
  explicit Arguments(std::vector<std::string> list) : strings(std::move(list)) {
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

// The records hold the addresses of this object's four strings, and ParseParameters writes the
// names through them. An object must therefore stay where it was built while its records are in
// use.
struct Names {
  std::string a, b, c, d;
  std::vector<FILEPARAMETER> records;
  Names() {
    // Required, level 2, level 1, required; only "a" gets an extension.
    records = {{&a, "ts", 0, kInputFile},
               {&b, "", 2, kOutputFile},
               {&c, "", 1, kOutputFile},
               {&d, "", 0, kNotCompared}};
  }
  std::vector<std::string> All() const { return {a, b, c, d}; }
};

// The first string of argv is the program name, so it does not count towards the number of names.
struct AssignCase {
  const char* label;
  std::vector<std::string> argv;
  int names;
  std::vector<std::string> expected;
};

class AssignNames : public ::testing::TestWithParam<AssignCase> {};

TEST_P(AssignNames, ByOptionalLevel) {
  const AssignCase& c = GetParam();
  Names names;
  // The level 2 name starts with old text to show that a record without a name on the command line
  // is emptied and not left as it was.
  names.b = "stale";
  Arguments arguments(c.argv);
  // The result is the number of names found; option arguments are not counted, wherever they
  // stand.
  EXPECT_EQ(ParseParameters(arguments.argc(), arguments.argv(), 4, names.records.data()), c.names);
  EXPECT_EQ(names.All(), c.expected);
}

// With three names for four records, the two required ones are served first and the spare goes to
// level 1, although the level 2 record stands earlier in the list. The names are then handed out
// in record order: x to a, y to c, z to d. The extension is added only if the last path component
// has none, so "x.a" stays, while the dot in "dir.d/x" does not count.
INSTANTIATE_TEST_SUITE_P(
    Levels, AssignNames,
    ::testing::Values(
        AssignCase{"RequiredOnly", {"p", "x", "y"}, 2, {"x.ts", "", "", "y"}},
        AssignCase{"OneSpare", {"p", "x", "y", "z"}, 3, {"x.ts", "", "y", "z"}},
        AssignCase{"AllGiven", {"p", "x", "w", "y", "z"}, 4, {"x.ts", "w", "y", "z"}},
        AssignCase{
            "OptionsAnywhere", {"p", "-O", "x.a", "-Q3", "y", "-o"}, 2, {"x.a", "", "", "y"}},
        AssignCase{
            "ExtensionOnlyOnLastComponent", {"p", "dir.d/x", "y"}, 2, {"dir.d/x.ts", "", "", "y"}}),
    [](const ::testing::TestParamInfo<AssignCase>& c) { return std::string(c.param.label); });

TEST(ParseParameters, ResetsOptionsToDefaults) {
  Names names;
  Arguments first({"p", "-O", "-Q9", "x", "y"});
  ParseParameters(first.argc(), first.argv(), 4, names.records.data());
  EXPECT_EQ(Value_(kOverwriteOption), 1);
  EXPECT_EQ(Value_(kQuietLevelOption), 9);
  // The second command line has no options, so the values 1 and 9 left by the first must give way
  // to the defaults 0 and 2.
  Arguments second({"p", "x", "y"});
  ParseParameters(second.argc(), second.argv(), 4, names.records.data());
  EXPECT_EQ(Value_(kOverwriteOption), 0);
  EXPECT_EQ(Value_(kQuietLevelOption), 2);
  // After parsing, only the overwrite option is marked for PrintSelectedOptions.
  EXPECT_EQ(ShallWePrint_(kQuietLevelOption), 0);
  EXPECT_EQ(ShallWePrint_(kOverwriteOption), 1);
}

struct CompareCase {
  const char* label;
  std::vector<std::string> argv;
  bool refused;
};

class CompareNames : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareNames, OutputsDifferFromInputsAndOutputs) {
  const CompareCase& c = GetParam();
  // A refusal ends the process with status 255, so each command line is parsed in a child.
  const ChildResult result = RunInChild([&] {
    Names names;
    Arguments arguments(c.argv);
    ParseParameters(arguments.argc(), arguments.argv(), 4, names.records.data());
  });
  EXPECT_EQ(result.status, c.refused ? 255 : testing::kReturnedNormally);
  EXPECT_EQ(result.out,
            c.refused ? "ERROR: Input and output filenames should be different.\n" : "");
}

// Names are compared after the extension is added and without regard to case: "x" has become
// "x.ts" and so equals the output "X.TS", but not the output "x", which gets no extension. Two
// outputs are compared with each other too, as "o" and "O" show. In the fourth case three names
// fill a, c and d; d equals the input "x.ts" but is of the kind left out of the comparison. A
// backslash and a slash count as different characters.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CompareNames,
    ::testing::Values(
        CompareCase{"OutputEqualsInputWithExtension", {"p", "x", "y", "X.TS", "z"}, true},
        CompareCase{"OutputWithoutExtensionDiffers", {"p", "x", "y", "x", "z"}, false},
        CompareCase{"TwoOutputsEqual", {"p", "x", "o", "O", "z"}, true},
        CompareCase{"NotComparedKindEqual", {"p", "x", "z", "x.ts"}, false},
        CompareCase{"BackslashesCompareAsThemselves", {"p", "a\\x", "a/x.ts", "z"}, false}),
    [](const ::testing::TestParamInfo<CompareCase>& c) { return std::string(c.param.label); });

}  // namespace
}  // namespace talivo
