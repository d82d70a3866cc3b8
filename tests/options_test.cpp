// The option table: the usage screen, the listings of every form an option
// can take, and the storage of option values in a stream.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/usage_screen.h"
#include "talivo.h"

namespace talivo {
namespace {

using testing::RunInChild;

// What a listing prints on standard output.
std::string Printed(const std::function<void()>& listing) {
  // The checks are EXPECT, not ASSERT, so a listing that exits early or writes to standard error
  // fails the test but its output is still returned for the caller's comparison.
  const testing::ChildResult result = RunInChild(listing);
  EXPECT_EQ(result.status, testing::kReturnedNormally);
  EXPECT_EQ(result.err, "");
  return result.out;
}

// Indentation of the two lower levels of a listing: 22 columns before the "n1: " of a single
// value, 28 before each "0 = zero" line of an enumerated option.
const std::string kSpaces22(22, ' ');
const std::string kSpaces28(28, ' ');

// Builds a record by position, so the initializer must follow the field order of OPTION. The
// default goes in twice, as current value and as default: an option whose Value a test leaves
// alone shows its default in PrintSelectedOptions. Both flags start at 0 and the value names
// empty.
OPTION Option(const char* document, char key, int number, int type, int min, int max,
              int defaultValue) {
  return {document, key, number, type, defaultValue, min, max, defaultValue, 0, {}, 0};
}

OPTION Enumerated(const char* document, char key, int number, int min, int max, int defaultValue) {
  OPTION option = Option(document, key, number, kOptionEnumerated, min, max, defaultValue);
  static const char* const kNames[] = {"zero", "one", "two",   "three", "four",
                                       "five", "six", "seven", "eight", "nine"};
  // Every name is filled in, also those outside min to max, so the listing itself must pick the
  // range. kNames has ten entries, so kEnumValueCount must not exceed ten.
  for (int v = 0; v < kEnumValueCount; ++v) option.NameOfValue[v] = kNames[v];
  return option;
}

TEST(UsageScreen, ByteForByte) {
  EXPECT_EQ(Printed([] { PrintInfo(); }), testing::kUsageScreen);
}

TEST(OptionTable, ProgramOptions) {
  // The accessors count options from 1: the quiet level is 1, the overwrite option 2.
  EXPECT_STREQ(Document_(1), "Quiet level");
  EXPECT_EQ(Key_(1), 'Q');
  EXPECT_EQ(Number_(1), 1);
  EXPECT_EQ(Type_(1), kOptionInteger);
  EXPECT_EQ(Min_(1), 0);
  EXPECT_EQ(Max_(1), 99);
  EXPECT_EQ(Default_(1), 2);
  EXPECT_STREQ(Document_(2), "Overwrite existing file");
  EXPECT_EQ(Key_(2), 'O');
  EXPECT_EQ(Number_(2), 0);
  EXPECT_EQ(Type_(2), kOptionYesNo);
  EXPECT_EQ(Max_(2), 1);
  EXPECT_EQ(Default_(2), 0);
  for (int i = 1; i <= OPTIONCOUNT; ++i) {
    EXPECT_EQ(SaveToFile_(i), 0);
    EXPECT_EQ(NameOfValue_(i, 0), nullptr);
  }
  // An index just outside the table, 0 or OPTIONCOUNT + 1, answers with a blank record instead of
  // failing.
  EXPECT_STREQ(Document_(0), " ");
  EXPECT_EQ(Key_(OPTIONCOUNT + 1), ' ');

  // The program's options are shared by all tests in this process, so the value is put back
  // afterwards. The 7 lies above the maximum of 1.
  const int saved = Value_(2);
  SetValue_(2, 7);  // no range test
  EXPECT_EQ(Value_(2), 7);
  SetValue_(2, saved);
}

// Every form of entry, given in a table whose order is not alphabetical.
TEST(PrintOptions, EveryFormInLetterOrder) {
  // A and Z have only a plain form, B only one value, and C two values given in reverse order. D
  // joins an enumerated plain form with a value, E mixes types, and F has more values than its
  // syntax spells out.
  const std::vector<OPTION> table = {
      Option("Zulu", 'Z', 0, kOptionYesNo, 0, 1, 1),
      Option("Second", 'C', 2, kOptionInteger, 0, 9, 4),
      Option("First", 'C', 1, kOptionInteger, 0, 9, -1),
      Option("Beta", 'B', 1, kOptionInteger, -5, 5, -1),
      Enumerated("Dee", 'D', 0, 1, 3, 2),
      Option("Level", 'D', 1, kOptionInteger, 0, 9, 0),
      Option("E1", 'E', 1, kOptionYesNo, 0, 1, 0),
      Option("E2", 'E', 2, kOptionYesNo, 0, 1, 0),
      Enumerated("E3", 'E', 3, 0, 1, 0),
      Option("F4", 'F', 4, kOptionInteger, 0, 9, 4),
      Option("F2", 'F', 2, kOptionInteger, 0, 9, 2),
      Option("F1", 'F', 1, kOptionInteger, 0, 9, 1),
      Option("F3", 'F', 3, kOptionInteger, 0, 9, 3),
      Option("F12", 'F', 12, kOptionInteger, 0, 9, 3),  // beyond the listed ten
      Option("Alpha", 'A', 0, kOptionYesNo, 0, 1, 0),
  };
  // Three values are spelled out as n1,n2,n3, while five shorten to [n1,n2,..n5]. The 5 counts the
  // records of F, including number 12, which gets no line of its own. An integer default of -1
  // prints as NOT DEFINED even for Beta, whose range of -5 to 5 contains it. An enumerated option
  // has no default on its own line; the mark stands behind the matching value.
  const std::string expected =
      "  -A               = Alpha (default=NO)\n"
      "  -Bn              = Beta (default=NOT DEFINED)\n"
      "  -Cn1,n2          = \n" +
      kSpaces22 + "n1: First (default=NOT DEFINED)\n" +                        //
      kSpaces22 + "n2: Second (default=4)\n" + "  -Dn              = Dee\n" +  //
      kSpaces28 + "1 = one\n" +                                                //
      kSpaces28 + "2 = two (default)\n" + kSpaces28 + "3 = three\n" +          //
      kSpaces22 + "n: Level (default=0)\n" + "  -En1,n2,n3       = \n" +       //
      kSpaces22 + "n1: E1 (default=NO)\n" +                                    //
      kSpaces22 + "n2: E2 (default=NO)\n" +                                    //
      kSpaces22 + "n3: E3\n" +                                                 //
      kSpaces28 + "0 = zero (default)\n" +                                     //
      kSpaces28 + "1 = one\n" + "  -F[n1,n2,..n5]   = \n" +                    //
      kSpaces22 + "n1: F1 (default=1)\n" +                                     //
      kSpaces22 + "n2: F2 (default=2)\n" +                                     //
      kSpaces22 + "n3: F3 (default=3)\n" +                                     //
      kSpaces22 + "n4: F4 (default=4)\n" + "  -Z               = Zulu (default=YES)\n";
  EXPECT_EQ(Printed([&] { PrintOptions(table); }), expected);
}

TEST(PrintOptions, FirstOfTwoRecordsForOneValueCounts) {
  const std::vector<OPTION> table = {
      Option("One", 'K', 1, kOptionInteger, 0, 9, 1),
      Option("Other", 'K', 1, kOptionInteger, 0, 9, 2),
  };
  // Both are counted for the syntax, only the first is listed.
  EXPECT_EQ(Printed([&] { PrintOptions(table); }),
            "  -Kn1,n2          = \n" + kSpaces22 + "n1: One (default=1)\n");
}

TEST(PrintSyntax, LetterWithoutOptionPrintsNothing) {
  const std::vector<OPTION> table = {Option("Alpha", 'A', 0, kOptionYesNo, 0, 1, 0)};
  // A letter without records gives no output at all, not even padding. The second call leaves out
  // the table and so uses the program's own; its syntax ends after "= " without a line end, which
  // leaves the line open for the text that follows.
  EXPECT_EQ(Printed([&] { PrintSyntax('B', 0, table); }), "");
  EXPECT_EQ(Printed([] { PrintSyntax('Q', 1); }), "  -Qn              = ");
}

TEST(PrintDefault, ValueTextOfEachType) {
  // A yes/no value need not be 1 to count as YES; here it is 5. Below, -2 prints as a plain
  // number, so being negative is not enough for NOT DEFINED.
  EXPECT_EQ(Printed([] { PrintDefault(Option("x", 'X', 0, kOptionYesNo, 0, 1, 5)); }),
            " (default=YES)\n");
  EXPECT_EQ(Printed([] { PrintDefault(Option("x", 'X', 1, kOptionInteger, -9, 9, -2)); }),
            " (default=-2)\n");
  EXPECT_EQ(Printed([] { PrintDefault(Enumerated("x", 'X', 1, 0, 9, 9)); }), " (default=nine)\n");
  EXPECT_EQ(Printed([] { PrintDefault(kQuietLevelOption); }), " (default=2)\n");
  // The list starts with a line end because it continues the line of the option's description. The
  // range 4 to 4 gives one line, and the default 0 lies outside it, so no value is marked.
  EXPECT_EQ(Printed([] { PrintEnumList(Enumerated("x", 'X', 1, 4, 4, 0)); }),
            "\n" + kSpaces28 + "4 = four\n");
}

TEST(PrintSelectedOptions, MarkedOptionsWithCurrentValue) {
  std::vector<OPTION> table = {
      Option("Short", 'A', 0, kOptionYesNo, 0, 1, 0),
      Option("Hidden", 'B', 0, kOptionYesNo, 0, 1, 0),
      Option("A description longer than 25", 'C', 1, kOptionInteger, -1, 9, -1),
      Enumerated("Mode", 'D', 1, 0, 3, 0),
  };
  // The third option keeps the -1 that Option() copied from its default and therefore prints NOT
  // DEFINED.
  table[0].Value = 1;
  table[3].Value = 3;
  // Only the flag decides what is listed, so "Hidden" is missing from the output. Descriptions are
  // padded to 25 characters but not cut: the one of 28 characters pushes its equals sign to the
  // right.
  for (OPTION& option : table) option.ShallWePrint = option.Key == 'B' ? 0 : 1;
  EXPECT_EQ(Printed([&] { PrintSelectedOptions(table); }),
            "Short                     = YES\n"
            "A description longer than 25 = NOT DEFINED\n"
            "Mode                      = three\n");
}

TEST(PrintSelectedOptions, ProgramListsOverwriteAfterParsing) {
  // Parsing changes the program's options, so both runs happen inside the child and leave this
  // process as it was. The second run must show YES, and the quiet level must appear in neither.
  const std::string out = Printed([] {
    std::string a, b, c;
    FILEPARAMETER names[] = {
        {&a, "ts", 0, kInputFile}, {&b, "", 0, kNotCompared}, {&c, "", 1, kOutputFile}};
    // ParseParameters takes char*, which string literals do not convert to, hence the arrays. The
    // two names given fill the required records, and the optional output stays without one.
    char program[] = "x", trainingSet[] = "t", input[] = "i", overwrite[] = "-O";
    char* argv[] = {program, trainingSet, input, nullptr};
    ParseParameters(3, argv, 3, names);
    PrintSelectedOptions();
    char* withOverwrite[] = {program, overwrite, trainingSet, input, nullptr};
    ParseParameters(4, withOverwrite, 3, names);
    PrintSelectedOptions();
  });
  EXPECT_EQ(out,
            "Overwrite existing file   = NO\n"
            "Overwrite existing file   = YES\n");
}

// A table whose first and third options are stored.
std::vector<OPTION> StoredTable() {
  std::vector<OPTION> table = {
      Option("a", 'A', 1, kOptionInteger, -100, 100000, 0),
      Option("b", 'B', 1, kOptionInteger, 0, 9, 0),
      Option("c", 'C', 1, kOptionInteger, INT_MIN, 0, 0),
  };
  // The unstored option sits between the two stored ones, so a writer or reader that failed to
  // skip it would shift the third value.
  table[0].SaveToFile = 1;
  table[2].SaveToFile = 1;
  return table;
}

std::string StreamBytes(const std::function<void(std::FILE*)>& write) {
  std::FILE* stream = std::tmpfile();
  write(stream);
  // Going back to the start also makes the change from writing to reading legal on the same
  // stream.
  std::rewind(stream);
  std::string bytes;
  // The character is held in an int so that a byte 0xFF, which the stored -2 contains, is not
  // taken for EOF.
  for (int c; (c = std::fgetc(stream)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(stream);
  return bytes;
}

std::vector<int> ReadBack(const std::string& bytes) {
  std::vector<OPTION> table = StoredTable();
  // The 55 marks untouched options: whatever ReadOptions does not set still shows it in the
  // result.
  for (OPTION& option : table) option.Value = 55;
  std::FILE* stream = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  ReadOptions(stream, table);
  std::fclose(stream);
  return {table[0].Value, table[1].Value, table[2].Value};
}

TEST(StoredOptions, FourBytesLeastSignificantFirst) {
  std::vector<OPTION> table = StoredTable();
  table[0].Value = 70000;
  table[1].Value = 3;
  table[2].Value = -2;
  const std::string bytes = StreamBytes([&](std::FILE* f) { WriteOptions(f, table); });
  // 70000 is 0x00011170, stored as 70 11 01 00, and -2 is FE FF FF FF. The length 8 is given
  // because the text contains a zero byte. Nothing is written for the second option, not even a
  // gap.
  EXPECT_EQ(bytes, std::string("\x70\x11\x01\x00\xFE\xFF\xFF\xFF", 8));
  EXPECT_EQ(ReadBack(bytes), (std::vector<int>{70000, 55, -2}));
}

TEST(StoredOptions, MissingBytesReadAsNotDefined) {
  EXPECT_EQ(ReadBack(""), (std::vector<int>{-1, 55, -1}));
  // Six bytes hold one whole value and half of the next. The half is dropped, so the third option
  // becomes -1 and not 2.
  EXPECT_EQ(ReadBack(std::string("\x01\x00\x00\x00\x02\x00", 6)), (std::vector<int>{1, 55, -1}));
  // No range test on loading.
  EXPECT_EQ(ReadBack(std::string("\xFF\xFF\xFF\x7F\x01\x00\x00\x00", 8)),
            (std::vector<int>{INT_MAX, 55, 1}));
}

TEST(StoredOptions, ProgramStoresNothing) {
  EXPECT_EQ(StreamBytes([](std::FILE* f) { WriteOptions(f); }), "");
  std::FILE* stream = std::tmpfile();
  const int saved = Value_(kQuietLevelOption);
  // The stream is empty, and a stored option would now become -1. The quiet level keeps its value
  // because it is not marked for storage.
  ReadOptions(stream);
  EXPECT_EQ(Value_(kQuietLevelOption), saved);
  std::fclose(stream);
}

}  // namespace
}  // namespace talivo
