// End-to-end runs of the format conversion program: the exact output,
// status and files of each case, a table of round trips through every
// foreign format, and bad inputs that end with their message and no output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

// Cases name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talivo {
namespace {

using testing::CreateFiles;
using testing::Files;
using testing::FilesUnder;
using testing::kError;
using testing::PartitioningFile;
using testing::ReadBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::TrainingSetFile;

const std::string kUsage =
    "\n"
    "TALIVO-CONVERT V.0.01 24.12.26\n"
    "This program converts vectors and partitionings to and from other formats.\n"
    "Usage: TALIVO-CONVERT [-option] input output [trainingset]\n"
    "Formats by extension: .ts .cb .pa, text .txt .csv .tsv .dat, .npy, .bvecs .ivecs\n"
    "\n"
    "  Options:\n"
    "  -Bn              = Base of the labels (default=0)\n"
    "  -Dn              = Element type of .npy output\n"
    "                            0 = smallest (default)\n"
    "                            1 = int8\n"
    "                            2 = uint8\n"
    "                            3 = int16\n"
    "                            4 = uint16\n"
    "                            5 = int32\n"
    "                            6 = uint32\n"
    "                            7 = int64\n"
    "                            8 = uint64\n"
    "  -F               = Frequency column (last) in text (default=NO)\n"
    "  -H               = Header line of field names in text output (default=NO)\n"
    "  -N               = Name column (first) in text (default=NO)\n"
    "  -O               = Overwrite existing file (default=NO)\n"
    "  -Pn              = Quantize the numbers of text and .npy input (default=NO)\n"
    "                      n: multiplied by 10^n and rounded (default=0)\n"
    "  -Qn              = Quiet level (default=2)\n"
    "  -Xn              = Block width (0: from the input) (default=0)\n"
    "  -Yn              = Block height (0: from the input) (default=0)\n";

// Little-endian bytes of each value in `width` bytes (or big-endian).
std::string Bytes(const std::vector<std::int64_t>& values, int width, bool bigEndian = false) {
  std::string bytes;
  for (const std::int64_t value : values)
    for (int b = 0; b < width; ++b) {
      // The shift selects which byte comes next. 500 is 0x01F4, so in 2 bytes it gives F4 01 with
      // shifts 0 and 8, and 01 F4 in big-endian order with shifts 8 and 0.
      const int shift = 8 * (bigEndian ? width - 1 - b : b);
      // Going through an unsigned type makes the shift of a negative value well defined and keeps
      // its two's complement bytes: -1 in 4 bytes is FF FF FF FF. Bits above `width` bytes are
      // dropped.
      bytes += static_cast<char>((static_cast<std::uint64_t>(value) >> shift) & 0xFF);
    }
  return bytes;
}

std::string DoubleBytes(const std::vector<double>& values) {
  std::string bytes;
  // The bytes are copied as the host stores them, which matches the '<f8' in the headers on a
  // little-endian host.
  for (const double value : values) bytes.append(reinterpret_cast<const char*>(&value), 8);
  return bytes;
}

std::string FloatBytes(const std::vector<float>& values) {
  std::string bytes;
  for (const float value : values) bytes.append(reinterpret_cast<const char*>(&value), 4);
  return bytes;
}

// A .npy file: the header dictionary padded to a multiple of 64 bytes as
// NumPy pads it, then the data.
std::string NpyFile(const std::string& descr, bool fortran, const std::string& shape,
                    const std::string& data, int version = 1) {
  // `descr` and `shape` go in as given, so a one-axis shape must be written with its comma, as in
  // "(3,)".
  std::string header = "{'descr': '" + descr +
                       "', 'fortran_order': " + (fortran ? "True" : "False") +
                       ", 'shape': " + shape + ", }";
  // The magic string takes 6 bytes, the version 2, and the header length 2 in version 1 or 4 in
  // later ones, hence 10 or 12.
  const std::size_t prefix = version == 1 ? 10 : 12;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  // The newline is the + 1 in the padding condition, so it lands on the last byte before the data.
  // For '|u1' and shape (3, 2) the dictionary has 59 characters: 10 + 59 + 1 is 70, so 58 spaces
  // bring the total to 128.
  header += '\n';
  // The hex escape ends before the N, which is not a hex digit, so the literal is the byte 0x93
  // followed by NUMPY.
  std::string file = "\x93NUMPY";
  file += static_cast<char>(version);
  // The minor version, appended as a character because a zero byte inside a literal would end the
  // string there.
  file += '\0';
  // The length covers the dictionary, the spaces and the newline, so it can only be written after
  // the padding is done.
  file += Bytes({static_cast<std::int64_t>(header.size())}, version == 1 ? 2 : 4);
  return file + header + data;
}

// Each vector: its dimension in 4 bytes, then the elements.
std::string VecsFile(const std::vector<std::vector<std::int64_t>>& vectors, int width) {
  // The dimension takes 4 bytes whatever the element width. The vector 1 2 takes 6 bytes at width
  // 1, 02 00 00 00 01 02, and 12 bytes at width 4.
  std::string file;
  for (const auto& vector : vectors)
    file += Bytes({static_cast<std::int64_t>(vector.size())}, 4) + Bytes(vector, width);
  return file;
}

// Three vectors of dimension 2, one byte per element.
std::string Small() { return TrainingSetFile({.blockSizeX = 2}, {{{1, 2}}, {{3, 4}}, {{250, 6}}}); }

// Named vectors with frequencies and a description, wide elements.
std::string Named() {
  // The values are picked to be awkward: -1 and 70000 do not fit one or two unsigned bytes, one
  // name is empty and one frequency is 0. In text the empty name appears as "-".
  return TrainingSetFile({.blockSizeX = 2, .bytesPerElement = 4, .description = "named points"},
                         {{{-1, 2}, 3, "a"}, {{70000, 4}, 1, ""}, {{5, 6}, 0, "c"}});
}

// Blocks of 2 x 2 (dimension 4) in two bytes per element.
std::string Blocks() {
  // 500 does not fit one byte, so the elements need two, and the equal block sides make the shape
  // differ from a flat vector of 4.
  return TrainingSetFile({.blockSizeX = 2, .blockSizeY = 2, .bytesPerElement = 2},
                         {{{1, 2, 3, 4}}, {{500, 6, 7, 8}}});
}

// The defaults describe a silent success: status 0, no output and no new files. A case therefore
// names only what departs from that.
struct Case {
  std::string name;
  Files files;                    // the directory before the run
  std::vector<std::string> args;  // argv[1] onward
  std::string out;                // standard output, exactly
  int status = 0;
  Files written;  // files the run leaves with these bytes, new or replaced
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes and not by name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Convert : public ::testing::TestWithParam<Case> {};

// Every file of `files` keeps its bytes unless `written` names it, every
// file of `written` holds exactly its bytes, and there is nothing else.
TEST_P(Convert, OutputStatusAndFiles) {
  const Case& c = GetParam();
  // Each case gets a directory of its own, so files of one case cannot appear in the listing of
  // another.
  TempDir dir;
  CreateFiles(dir.path(), c.files);
  const testing::ChildResult result = RunProgram(dir.path(), "talivo-convert", c.args);
  // The exit status means nothing if the program was ended by a signal, so the test stops here.
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
  std::map<std::string, std::string> expected(c.files.begin(), c.files.end());
  // Assigning by name replaces the bytes of an input the run may overwrite, as in
  // ExistingOutputReplacedWithO, and adds the files that are new.
  for (const auto& [name, bytes] : c.written) expected[name] = bytes;
  std::vector<std::string> names;
  // The map yields its names in sorted order, and the listing is compared in that order. An extra
  // file fails this check, so a failed run may not leave a partial output behind.
  for (const auto& entry : expected) names.push_back(entry.first);
  EXPECT_EQ(FilesUnder(dir.path()), names);
  for (const auto& [name, bytes] : expected)
    if (testing::FileExists(dir / name)) {
      EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
    }
}

Case Bad(const std::string& name, const Files& files, const std::vector<std::string>& args,
         const std::string& message) {
  return {.name = name, .files = files, .args = args, .out = message, .status = kError};
}

std::vector<Case> Cases() {
  const std::string smallNpy = NpyFile("|u1", false, "(3, 2)", Bytes({1, 2, 3, 4, 250, 6}, 1));
  const std::string fourLabels = PartitioningFile(3, {"3", "1", "1", "2"});
  return {
      {.name = "NoNamesShowsUsage", .out = kUsage, .status = kError},
      {.name = "Help", .args = {"--help"}, .out = kUsage},
      {.name = "Version", .args = {"x", "--version"}, .out = "TALIVO-CONVERT V.0.01 24.12.26\n"},
      {.name = "OneNameIsTooFew",
       .args = {"t.ts"},
       .out = "ERROR: Too few parameters\n\n" + kUsage,
       .status = kError},
      {.name = "FourNamesAreTooMany",
       .args = {"a", "b.txt", "c", "d"},
       .out = "ERROR: Too many parameters\n\n" + kUsage,
       .status = kError},
      // Text as people write it: a description, comments, blank lines and
      // every separator; the elements fit one byte.
      {.name = "TextToTrainingSet",
       .files = {{"v.txt", "# points\n1 2\n\n  # a comment after blanks\n3,\t4\n#x\n250;6\r\n"}},
       .args = {"v.txt", "t"},
       .written = {{"t.ts", TrainingSetFile({.blockSizeX = 2, .description = "points"},
                                            {{{1, 2}}, {{3, 4}}, {{250, 6}}})}}},
      {.name = "CsvHeaderSkippedAndCodebookWritten",
       .files = {{"v.csv", "x,y\n1,2\n3,4\n250,6\n"}},
       .args = {"v.csv", "c.cb"},
       .written = {{"c.cb",
                    testing::CodebookFile({.blockSizeX = 2}, {{{1, 2}}, {{3, 4}}, {{250, 6}}})}}},
      {.name = "WidthsByTheLargestValue",
       .files = {{"v.dat", "0 65536\n1 2\n"}},
       .args = {"v.dat", "t.ts"},
       .written = {{"t.ts", TrainingSetFile({.blockSizeX = 2, .bytesPerElement = 3},
                                            {{{0, 65536}}, {{1, 2}}})}}},
      {.name = "NegativeValuesTakeFourBytes",
       .files = {{"v.txt", "-1\n2147483647\n-2147483648\n"}},
       .args = {"v.txt", "t.ts"},
       .written = {{"t.ts", TrainingSetFile({.bytesPerElement = 4},
                                            {{{-1}}, {{2147483647}}, {{-2147483648}}})}}},
      {.name = "NamesAndFrequencies",
       .files = {{"v.tsv", "name\tx1\tx2\tfreq\na\t-1\t2\t3\n-\t70000\t4\t1\nc\t5\t6\t0\n"}},
       .args = {"-N", "-F", "v.tsv", "t.ts"},
       .written = {{"t.ts",
                    TrainingSetFile({.blockSizeX = 2, .bytesPerElement = 4},
                                    {{{-1, 2}, 3, "a"}, {{70000, 4}, 1, ""}, {{5, 6}, 0, "c"}})}}},
      {.name = "BlockShapeGiven",
       .files = {{"v.txt", "1 2 3 4\n5 6 7 8\n"}},
       .args = {"-Y2", "v.txt", "t.ts"},
       .written = {{"t.ts", TrainingSetFile({.blockSizeX = 2, .blockSizeY = 2},
                                            {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}})}}},
      {.name = "TrainingSetToText",
       .files = {{"t.ts", Small()}},
       .args = {"t", "v.txt"},
       .written = {{"v.txt", "1 2\n3 4\n250 6\n"}}},
      {.name = "TrainingSetToCsvWithEverything",
       .files = {{"t.ts", Named()}},
       .args = {"-H", "-N", "-F", "t", "v.csv"},
       .written = {{"v.csv", "# named points\nname,x1,x2,freq\na,-1,2,3\n-,70000,4,1\nc,5,6,0\n"}}},
      {.name = "BlocksToTextWithTheirShape",
       .files = {{"t.ts", Blocks()}},
       .args = {"t", "v.txt"},
       .written = {{"v.txt", "#\n# blocks 2x2\n1 2 3 4\n500 6 7 8\n"}}},
      Bad("BlockLineThatDoesNotFit", {{"v.txt", "# d\n# blocks 3x2\n1 2 3 4\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 2: blocks of 3 x 2 do not hold vectors of dimension 4.\n"),
      {.name = "TrainingSetToNpy",
       .files = {{"t.ts", Small()}},
       .args = {"t", "v.npy"},
       .written = {{"v.npy", smallNpy}}},
      {.name = "NpyTypeNamed",
       .files = {{"t.ts", Small()}},
       .args = {"-D3", "t", "v.npy"},
       .written = {{"v.npy", NpyFile("<i2", false, "(3, 2)", Bytes({1, 2, 3, 4, 250, 6}, 2))}}},
      {.name = "BlocksToNpyOfThreeAxes",
       .files = {{"t.ts", Blocks()}},
       .args = {"t", "v.npy"},
       .written = {{"v.npy",
                    NpyFile("<u2", false, "(2, 2, 2)", Bytes({1, 2, 3, 4, 500, 6, 7, 8}, 2))}}},
      {.name = "NpyFortranBigEndian",
       .files = {{"v.npy", NpyFile(">i4", true, "(3, 2)", Bytes({1, 3, 250, 2, 4, 6}, 4, true))}},
       .args = {"v.npy", "t.ts"},
       .written = {{"t.ts", Small()}}},
      {.name = "NpyVersion2Doubles",
       .files = {{"v.npy", NpyFile("<f8", false, "(3, 2)", DoubleBytes({1, 2, 3, 4, 250, 6}), 2)}},
       .args = {"v.npy", "t.ts"},
       .written = {{"t.ts", Small()}}},
      {.name = "NpyVersion3Int64",
       .files = {{"v.npy", NpyFile("<i8", false, "(3, 2)", Bytes({1, 2, 3, 4, 250, 6}, 8), 3)}},
       .args = {"v.npy", "t.ts"},
       .written = {{"t.ts", Small()}}},
      {.name = "Bvecs",
       .files = {{"v.bvecs", VecsFile({{1, 2}, {3, 4}, {250, 6}}, 1)}},
       .args = {"v.bvecs", "t.ts"},
       .written = {{"t.ts", Small()}}},
      {.name = "TrainingSetToIvecs",
       .files = {{"t.ts", Named()}},
       .args = {"t", "v.ivecs"},
       .written = {{"v.ivecs", VecsFile({{-1, 2}, {70000, 4}, {5, 6}}, 4)}}},
      {.name = "PartitioningToLabels",
       .files = {{"t.ts", Small()}, {"p.pa", PartitioningFile(2, {"2", "1", "2"})}},
       .args = {"p.pa", "l.txt", "t"},
       .written = {{"l.txt", "1\n0\n1\n"}}},
      {.name = "PartitioningToLabelsFromOne",
       .files = {{"t.ts", Small()}, {"p.pa", PartitioningFile(2, {"2", "1", "2"})}},
       .args = {"-B1", "p.pa", "l.txt", "t"},
       .written = {{"l.txt", "2\n1\n2\n"}}},
      {.name = "PartitioningToNpyLabels",
       .files = {{"t.ts", Small()}, {"p.pa", PartitioningFile(2, {"2", "1", "2"})}},
       .args = {"p.pa", "l.npy", "t"},
       .written = {{"l.npy", NpyFile("|u1", false, "(3,)", Bytes({1, 0, 1}, 1))}}},
      {.name = "LabelsToPartitioning",
       .files = {{"t.ts", Small()}, {"l.txt", "2\n0\n2\n"}},
       .args = {"l.txt", "p.pa", "t"},
       .written = {{"p.pa", PartitioningFile(3, {"3", "1", "3"})}}},
      {.name = "NpyLabelsToPartitioningAgainstText",
       .files = {{"v.txt", "1 2\n3 4\n250 6\n"},
                 {"l.npy", NpyFile("<i8", false, "(3,)", Bytes({1, 1, 0}, 8))}},
       .args = {"l.npy", "p.pa", "v.txt"},
       .written = {{"p.pa", PartitioningFile(2, {"2", "2", "1"})}}},
      {.name = "ExistingOutputKept",
       .files = {{"t.ts", Small()}, {"v.txt", "old\n"}},
       .args = {"t", "v.txt"},
       .out = "ERROR: File already exists: v.txt\n",
       .status = kError},
      {.name = "ExistingOutputReplacedWithO",
       .files = {{"t.ts", Small()}, {"v.txt", "old\n"}},
       .args = {"-O", "t", "v.txt"},
       .written = {{"v.txt", "1 2\n3 4\n250 6\n"}}},
      // Bad inputs: the message names the file and the place; no output.
      Bad("FieldNotAnInteger", {{"data.csv", "1,2,3\n4,5,6\n7,8,abc\n"}}, {"data.csv", "t.ts"},
          "ERROR: data.csv line 3 field 3: \"abc\" is not an integer.\n"),
      Bad("FractionInText", {{"v.txt", "1.5 2\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 1 field 1: \"1.5\" is not an integer.\n"),
      Bad("OtherFieldCount", {{"v.txt", "# d\n1 2\n3 4 5\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 3: 3 fields, but line 2 has 2.\n"),
      Bad("FewerFields", {{"v.txt", "1 2\n3\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 2: 1 fields, but line 1 has 2.\n"),
      Bad("BeyondInt32", {{"v.txt", "1 2147483648\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 1 field 2: \"2147483648\" is outside the signed 32-bit range.\n"),
      Bad("BelowInt32", {{"v.txt", "-2147483649\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 1 field 1: \"-2147483649\" is outside the signed 32-bit range.\n"),
      Bad("EmptyFile", {{"v.txt", ""}}, {"v.txt", "t.ts"}, "ERROR: v.txt holds no vectors.\n"),
      Bad("HeaderAlone", {{"v.csv", "x,y\n"}}, {"v.csv", "t.ts"},
          "ERROR: v.csv holds no vectors.\n"),
      Bad("NoElementsBesideNameAndFrequency", {{"v.txt", "a 1\n"}}, {"-N", "-F", "v.txt", "t.ts"},
          "ERROR: v.txt line 1: 2 fields leave no vector elements.\n"),
      Bad("NpyTruncated", {{"v.npy", NpyFile("<u2", false, "(3, 2)", Bytes({1, 2, 3, 4, 5}, 2))}},
          {"v.npy", "t.ts"}, "ERROR: v.npy is truncated: 10 bytes for 6 elements of 2 bytes.\n"),
      Bad("NpyHeaderTruncated", {{"v.npy", smallNpy.substr(0, 40)}}, {"v.npy", "t.ts"},
          "ERROR: v.npy is truncated in its .npy header.\n"),
      Bad("NpyNotIntegral",
          {{"v.npy", NpyFile("<f8", false, "(2, 2)", DoubleBytes({1, 2, 3, 2.5}))}},
          {"v.npy", "t.ts"}, "ERROR: v.npy element (1, 1): 2.5 is not an integer.\n"),
      Bad("NpyBeyondInt32", {{"v.npy", NpyFile("<u4", false, "(2,)", Bytes({7, 4294967295}, 4))}},
          {"v.npy", "t.ts"},
          "ERROR: v.npy element (1,): 4294967295 is outside the signed 32-bit range.\n"),
      Bad("NpyComplex", {{"v.npy", NpyFile("<c8", false, "(1,)", Bytes({0}, 8))}},
          {"v.npy", "t.ts"},
          "ERROR: v.npy: the element type '<c8' is neither an integer nor a float type.\n"),
      Bad("NotNpy", {{"v.npy", "1 2\n"}}, {"v.npy", "t.ts"}, "ERROR: v.npy is not a .npy file.\n"),
      Bad("IvecsTruncated", {{"v.ivecs", VecsFile({{1, 2}, {3, 4}}, 4).substr(0, 20)}},
          {"v.ivecs", "t.ts"}, "ERROR: v.ivecs is truncated in vector 2.\n"),
      Bad("VecsDimensionsDiffer", {{"v.bvecs", VecsFile({{1, 2}, {3, 4, 5}}, 1)}},
          {"v.bvecs", "t.ts"},
          "ERROR: v.bvecs vector 2: dimension 3, but the first vector has 2.\n"),
      Bad("BvecsOutOfRange", {{"t.ts", Named()}}, {"t", "v.bvecs"},
          "ERROR: v.bvecs: element 1 of vector 1 is -1; .bvecs holds 0 to 255.\n"),
      Bad("LabelsOfAnotherLength", {{"t.ts", Small()}, {"l.txt", "1\n2\n"}}, {"l.txt", "p.pa", "t"},
          "ERROR: l.txt holds 2 labels, but the training set has 3 vectors.\n"),
      Bad("LabelBelowBase", {{"t.ts", Small()}, {"l.txt", "1\n0\n1\n"}},
          {"-B1", "l.txt", "p.pa", "t"}, "ERROR: l.txt label 2: 0 is below the base 1.\n"),
      Bad("PartitioningWithoutTrainingSet", {{"l.txt", "1\n"}}, {"l.txt", "p.pa"},
          "ERROR: Converting a partitioning needs the training set as the third name.\n"),
      // -Pn: numbers times 10^n, rounded half away from zero, the
      // description saying so; frequencies stay integers.
      {.name = "QuantizedText",
       .files = {{"v.csv", "# floats\nx,y,freq\n0.5,1.25,3\n-0.125,+2e-1,1\n3,-0.005,2\n"}},
       .args = {"-P2", "-F", "v.csv", "t.ts"},
       .written = {{"t.ts", TrainingSetFile({.blockSizeX = 2,
                                             .bytesPerElement = 4,
                                             .description = "floats (times 10^2, rounded)"},
                                            {{{50, 125}, 3}, {{-13, 20}, 1}, {{300, -1}, 2}})}}},
      {.name = "QuantizedTextRoundedToIntegers",
       .files = {{"v.txt", "2.5\n-2.5\n7\n"}},
       .args = {"-P", "v.txt", "t.ts"},
       .written = {{"t.ts", TrainingSetFile(
                                {.bytesPerElement = 4, .description = "times 10^0, rounded"},
                                {{{3}}, {{-3}}, {{7}}})}}},
      {.name = "QuantizedNpy",
       .files = {{"v.npy", NpyFile("<f4", false, "(2, 2)", FloatBytes({0.25F, 1.5F, 2, 0.04F}))}},
       .args = {"-P1", "v.npy", "t.ts"},
       .written = {{"t.ts", TrainingSetFile({.blockSizeX = 2, .description = "times 10^1, rounded"},
                                            {{{3, 15}}, {{20, 0}}})}}},
      {.name = "QuantizedIntegersScaledToo",
       .files = {{"v.npy", NpyFile("<i2", false, "(2,)", Bytes({-4, 65}, 2))}},
       .args = {"-P3", "v.npy", "t.ts"},
       .written = {{"t.ts", TrainingSetFile(
                                {.bytesPerElement = 4, .description = "times 10^3, rounded"},
                                {{{-4000}}, {{65000}}})}}},
      Bad("QuantizedTextNotANumber", {{"v.txt", "1.5 2\n1.5x 3\n"}}, {"-P", "v.txt", "t.ts"},
          "ERROR: v.txt line 2 field 1: \"1.5x\" is not a number.\n"),
      Bad("QuantizedTextNotFinite", {{"v.txt", "1 nan\n"}}, {"-P1", "v.txt", "t.ts"},
          "ERROR: v.txt line 1 field 2: \"nan\" is not a finite number.\n"),
      Bad("QuantizedTextBeyondInt32", {{"v.txt", "0.5\n214748364.8\n"}}, {"-P1", "v.txt", "t.ts"},
          "ERROR: v.txt line 2 field 1: \"214748364.8\" times 10^1 is outside the signed 32-bit "
          "range.\n"),
      Bad("QuantizedNpyNotFinite",
          {{"v.npy", NpyFile("<f8", false, "(2,)", DoubleBytes({1, -HUGE_VAL}))}},
          {"-P2", "v.npy", "t.ts"}, "ERROR: v.npy element (1,): -inf is not a finite number.\n"),
      Bad("QuantizedNpyBeyondInt32", {{"v.npy", NpyFile("<f8", false, "(1,)", DoubleBytes({3e9}))}},
          {"-P", "v.npy", "t.ts"},
          "ERROR: v.npy element (0,): 3000000000 times 10^0 is outside the signed 32-bit range.\n"),
      Bad("TextWithoutDecimalPlaces", {{"v.txt", "1 2\n0.5 1\n"}}, {"v.txt", "t.ts"},
          "ERROR: v.txt line 2 field 1: \"0.5\" is not an integer.\n"),
      // A partitioning holds every label: the training set is optional.
      {.name = "PartitioningToLabelsWithoutTrainingSet",
       .files = {{"p.pa", PartitioningFile(3, {"3 a", "1", "1 c", "2"}, "parts")}},
       .args = {"-B1", "p.pa", "l.txt"},
       .written = {{"l.txt", "3\n1\n1\n2\n"}}},
      Bad("PartitioningCutShortWithoutTrainingSet",
          {{"p.pa", fourLabels.substr(0, fourLabels.size() - 4)}}, {"p.pa", "l.npy"},
          "ERROR reading partitioning.\n"),
      Bad("PartitioningOfNegativeSizeWithoutTrainingSet",
          {{"p.pa", "VQ PARTITIONING 2.0\n1\n-1\n-------------------------------------\n"}},
          {"p.pa", "l.txt"}, "ERROR: Invalid number of training vectors (-1).\n"),
      Bad("PartitioningOfNoPartitionsWithoutTrainingSet",
          {{"p.pa", "VQ PARTITIONING 2.0\n0\n2\n-------------------------------------\n1\n1\n"}},
          {"p.pa", "l.txt"}, "ERROR: Invalid number of partitions (0).\n"),
      Bad("UnknownExtension", {{"t.ts", Small()}}, {"t", "v.xyz"},
          "ERROR: v.xyz: the extension names no known format.\n"),
      Bad("BlocksThatDoNotFit", {{"t.ts", Small()}}, {"-X3", "t", "v.txt"},
          "ERROR: Blocks of 3 x 0 do not hold vectors of dimension 2.\n"),
      Bad("OutputNamedLikeInput", {{"t.ts", Small()}}, {"t", "T.TS"},
          "ERROR: Input and output filenames should be different.\n"),
      Bad("OutputIsTheInputUnderAnotherSpelling", {{"t.ts", Small()}}, {"-O", "t.ts", "./t.ts"},
          "ERROR: Input and output filenames should be different.\n"),
  };
}
INSTANTIATE_TEST_SUITE_P(Cases, Convert, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

// A training set through each foreign format and back gives the same bytes,
// with what the format holds.
struct RoundTrip {
  // The table below fills these fields by position, so their order matters; a case that leaves out
  // the options runs with none.
  std::string name;
  std::string set;                   // the training set's bytes
  std::string via;                   // the foreign file's name
  std::vector<std::string> options;  // of both runs
};
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class ConvertRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Unlike the cases above, this does not look at the foreign file's contents. It shows that reading
// and writing agree with each other, not that either follows the format.
TEST_P(ConvertRoundTrip, SameBytes) {
  const RoundTrip& c = GetParam();
  TempDir dir;
  CreateFiles(dir.path(), {{"t.ts", c.set}});
  std::vector<std::string> out = c.options;
  // The options come first and then the two names, input before output; the run back uses the same
  // options with the foreign file as its input.
  out.insert(out.end(), {"t.ts", c.via});
  std::vector<std::string> back = c.options;
  back.insert(back.end(), {c.via, "back.ts"});
  // The order matters: the second run reads the file that the first one writes.
  for (const auto& args : {out, back}) {
    const testing::ChildResult result = RunProgram(dir.path(), "talivo-convert", args);
    // Messages of the program go to standard output, so that is shown on failure. Stopping here
    // also avoids reading a back.ts that was never written.
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "");
  }
  // Comparing whole files covers the header as well, so the element width, block shape and
  // description must all return, not just the vectors.
  EXPECT_EQ(ReadBytes(dir / "back.ts"), c.set);
}

std::vector<RoundTrip> RoundTrips() {
  // 65535 is the largest value two unsigned bytes hold, so the set must return with that width.
  // This includes the case sent through int64 with -D7, where the width has to come from the
  // values and not from the .npy type.
  const std::string plain = TrainingSetFile({.blockSizeX = 3, .bytesPerElement = 2},
                                            {{{0, 65535, 7}}, {{1, 2, 3}}, {{9, 8, 7}}});
  // The description contains the words "blocks 2x1", much like the line that carries a block shape
  // in text. It must come back as the description.
  const std::string described = TrainingSetFile(
      {.blockSizeX = 2, .description = "image 4x2 blocks 2x1 channels 1 maxval 255"},
      {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{7, 8}}});
  // Each set is paired with a format that can hold it. Named() needs -N and -F on both runs to
  // keep its names and frequencies, and .bvecs gets Small(), whose values all lie within 0 to 255.
  return {
      {"Txt", plain, "v.txt"},
      {"Csv", plain, "v.csv", {"-H"}},
      {"Tsv", plain, "v.tsv"},
      {"Dat", plain, "v.dat"},
      {"TextKeepsTheDescription", described, "v.txt"},
      {"TextKeepsTheBlockShape", Blocks(), "v.txt"},
      {"CsvKeepsBlockShapeAndDescription",
       TrainingSetFile({.blockSizeX = 2, .blockSizeY = 3, .description = "six"},
                       {{{1, 2, 3, 4, 5, 6}}, {{7, 8, 9, 10, 11, 12}}}),
       "v.csv",
       {"-H"}},
      {"CsvNamesAndFrequencies", Named(), "v.csv", {"-N", "-F", "-H"}},
      {"Npy", plain, "v.npy"},
      {"NpyWide",
       TrainingSetFile({.blockSizeX = 2, .bytesPerElement = 4}, {{{-7, 70000}}, {{3, 4}}}),
       "v.npy"},
      {"NpyInt64", plain, "v.npy", {"-D7"}},
      {"NpyBlocks", Blocks(), "v.npy"},
      {"Ivecs", plain, "v.ivecs"},
      {"Bvecs", Small(), "v.bvecs"},
  };
}
INSTANTIATE_TEST_SUITE_P(Formats, ConvertRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& param) { return param.param.name; });

// A partitioning to labels and back gives the same bytes.
TEST(ConvertLabels, RoundTripGivesThePartitioning) {
  // Three label files with two bases make six round trips, through both text and .npy.
  for (const std::string via : {"l.txt", "l.csv", "l.npy"}) {
    for (const std::string base : {"-B0", "-B1"}) {
      // A new directory for each base is needed because the program refuses to replace an existing
      // file without -O, and the label file has the same name under both bases.
      TempDir dir;
      // Partition 3, the largest, has a member, so the size can be recovered from the labels. They
      // read 2 0 0 1 with base 0 and 3 1 1 2 with base 1.
      const std::string partitioning = PartitioningFile(3, {"3", "1", "1", "2"});
      // One vector for each label, since labels of another length than the training set are
      // refused.
      CreateFiles(dir.path(), {{"t.ts", TrainingSetFile({}, {{{1}}, {{2}}, {{3}}, {{4}}})},
                               {"p.pa", partitioning}});
      ASSERT_EQ(RunProgram(dir.path(), "talivo-convert", {base, "p.pa", via, "t"}).status, 0);
      // Both runs must get the same base, or each partition number would come back shifted by one.
      // The result goes to q.pa because p.pa already exists.
      ASSERT_EQ(RunProgram(dir.path(), "talivo-convert", {base, via, "q.pa", "t"}).status, 0);
      EXPECT_EQ(ReadBytes(dir / "q.pa"), partitioning) << via << " " << base;
    }
  }
}

}  // namespace
}  // namespace talivo
