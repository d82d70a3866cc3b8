// Writes the seed corpus of every fuzz target: valid files of every version
// and feature, and the malformed cases that the test suite checks one by
// one.  Usage: talivo_fuzz_corpus DIR (writes DIR/<target>/<case>).
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "support/file_bytes.h"

namespace {

using namespace std::string_literals;
using talivo::fuzz::SmallTrainingSetBytes;
using talivo::testing::CodebookFile;
using talivo::testing::PartitioningFile;
using talivo::testing::TrainingSetFile;

using Seeds = std::vector<std::pair<std::string, std::string>>;

// Ends with its own line feed, since the seeds put the first vector line directly after it;
// carriage_returns takes the 37 dashes alone with substr(0, 37).
const std::string kDashes = talivo::testing::kSeparatorLine;

// A version 2 codebook header with the eight numbers given as text, a short
// separator and the entries' bytes.
std::string V2File(const std::string& numbers, const std::string& entries = "") {
  // The version line takes 16 bytes, so with the 15 characters "1 1 0 0 1 0 0 0" and a line feed
  // the separator starts at offset 32, where v2_long_description inserts its text. Entries that
  // contain NUL bytes must come as "..."s literals, because a plain literal ends at its first NUL.
  return "VQ CODEBOOK 2.0\n" + numbers + "\n-----\n" + entries;
}

std::string TinyCodebook() {
  return CodebookFile({.blockSizeX = 2, .description = "two codes"},
                      {{{1, 2}, 3, "c1"}, {{5, 6}, 3, ""}});
}

Seeds VectorSetSeeds() {
  // In the order of versions 0 and 1: block 2 x 1, 2 entries, Attribute3 = 7, three numbers that
  // the reader skips (100, -200, 0x300), Attribute2 = 9.
  const std::string oldNumbers = "2\n1\n2\n7\n100\n-200\n0x300\n9\n";
  // Two entries of 4 bytes, matching the sizes in oldNumbers: elements 1 and 255 with Freq 0x1234
  // = 4660 (low byte first), then 128 and 0 with Freq 65535.
  const std::string oldEntries = "\x01\xFF\x34\x12\x80\x00\xFF\xFF"s;
  // The bad_end_inside cases carry long names so that the bytes present could hold the announced
  // entry: bad_end_inside_element has 10 bytes where the smallest entry takes 1 + 4 + 4 = 9, and
  // so ends only after one byte of its first element. The bad_three_of_two cases hold exactly two
  // whole entries, 12 bytes in version 2 and 6 in version 1. In bad_huge_record the dimension 4096
  // x 4096 = 2^24 fits an int, but the size of the entries needs 64 bits; in
  // bad_dimension_beyond_int 65536 x 65536 = 2^32 does not fit.
  return {
      {"v2_training_set", SmallTrainingSetBytes()},
      {"v2_codebook_description", TinyCodebook()},
      {"v2_two_bytes", TrainingSetFile({.blockSizeX = 2,
                                        .blockSizeY = 2,
                                        .bytesPerElement = 2,
                                        .attribute1 = 5,
                                        .attribute2 = -6,
                                        .attribute3 = 70000,
                                        .description = "two bytes"},
                                       {{{0, 65535, 256, 1}, 7, "n"}, {{9, 8, 7, 6}, 0, ""}})},
      {"v2_three_bytes",
       CodebookFile({.blockSizeX = 3, .bytesPerElement = 3}, {{{16777215, 0, 65536}, 1, ""}})},
      {"v2_four_bytes_negative",
       CodebookFile({.blockSizeX = 2, .bytesPerElement = 4},
                    {{{-2147483647 - 1, 2147483647}, -5, std::string(79, 'x')},
                     {{-1, 0}, 2147483647, "y"}})},
      {"v2_wide_elements", CodebookFile({.bytesPerElement = 6}, {{{-2}, 1, ""}})},
      {"v2_empty", TrainingSetFile({.blockSizeX = 4, .blockSizeY = 4}, {})},
      {"v2_total_freq_differs", CodebookFile({.totalFreq = 0}, {{{3}, 7, ""}})},
      {"v2_partitioning_version_line",
       "VQ PARTITIONING 2.0\n1\n1\n1\n2\n1\n0\n0\n0\n-\n\0\x05\0\0\0\x02"s},
      {"v2_carriage_returns",
       "VQ CODEBOOK 2.0\r\n1\r\n2\r\n1\r\n4\r\n1\r\n-3\r\n0\r\n8\r\nnotes\r\n-----\r\n"
       "\0\x01\x02\0\0\0\x04"s},
      {"v2_numbers_any_base",
       "VQ CODEBOOK 2.0\n0x2 +1\n\t01\r\n-0x3 02 \n\n 0X7fffffff -2147483648\n+010\n"s},
      {"v2_long_version_line", "VQ CODEBOOK 2.0" + std::string(70, ' ') + "1 1 0 0 1 0 0 0\n-\n"},
      {"v2_long_description", V2File("1 1 0 0 1 0 0 0").insert(32, std::string(90, 'd') + "\n")},
      {"v0_training_set", "VQ TRAINING SET 0.0\n" + oldNumbers + "---\n" + oldEntries},
      {"v1_training_set", "VQ TRAINING SET 1.0\n" + oldNumbers + "---\n" + oldEntries},
      {"v15_training_set", "VQ TRAINING SET 1.5\n" + oldNumbers + "---\n" + oldEntries},
      {"v0_codebook", "VQ CODEBOOK 0\n" + oldNumbers + "an old book\n---\n" + oldEntries},
      {"v1_codebook_separator_description",
       "VQ CODEBOOK 1.0\n" + oldNumbers + "-----\n---\n" + oldEntries},
      // Malformed files.
      {"bad_empty", ""},
      {"bad_first_byte_nul", "\0VQ CODEBOOK 2.0\n"s},
      {"bad_no_version_digit", "VQ CODEBOOK\n1 1 0 0 1 0 0 0\n-\n"},
      {"bad_version3", "VQ CODEBOOK 3.0\n1 1 0 0 1 0 0 0\n-\n"},
      {"bad_end_after_numbers", "VQ CODEBOOK 2.0\n1 1 0 0 1 0 0 0\n"},
      {"bad_description_nul", "VQ CODEBOOK 2.0\n1 1 0 0 1 0 0 0\n\0x\n-\n"s},
      {"bad_end_inside_name", V2File("1 1 1 1 1 0 0 0", "abcdefg")},
      {"bad_end_inside_element", V2File("2 1 1 1 2 0 0 0", "abcdefgh\0\x01"s)},
      {"bad_end_inside_freq", V2File("2 1 1 1 2 0 0 0", "abcdefgh\0\0\1\0\2\0\0"s)},
      {"bad_name_80", V2File("1 1 1 1 1 0 0 0", std::string(80, 'n') + "\0\x01\0\0\0\x01"s)},
      {"bad_number_beyond_int", V2File("1 1 99999999999 0 1 0 0 0")},
      {"bad_number_below_int", V2File("1 1 0 -0x80000001 1 0 0 0")},
      {"bad_negative_size", V2File("1 1 -3 x")},
      {"bad_negative_size_old", "VQ TRAINING SET 1.0\n1 1 -4 x\n"},
      {"bad_dimension_beyond_int", V2File("65536 65536 1 x")},
      {"bad_huge_size_short", V2File("1 1 2000000000 0 1 0 0 0", "\0\x01\0\0\0\x01"s)},
      {"bad_huge_record", V2File("4096 4096 2147483647 0 1 0 0 0")},
      {"bad_three_of_two", V2File("1 1 3 0 1 0 0 0", "\0\x01\0\0\0\x01\0\x02\0\0\0\x01"s)},
      {"bad_three_of_two_old", "VQ TRAINING SET 1.0\n1 1 3 0 0 0 0 0\n-\n\x01\x01\0\x02\x01\0"s},
      {"bad_letter_number", "VQ TRAINING SET 1.0\n1\n1\nx\n1\n1\n1\n1\n1\n-\n"},
  };
}

Seeds PartitioningSeeds() {
  const std::string v = "VQ PARTITIONING 2.0\n";
  // Two partitions and three vectors, so a seed built on it needs three index lines with values 1
  // or 2 to be valid.
  const std::string header = v + "2\n3\n" + kDashes;
  // The beyond_int values would look valid if they were cut to 32 bits: 4294967298 becomes 2,
  // 4294967299 becomes 3 and 4294967297 becomes 1. octal_hex and upper_hex need 31 partitions
  // because 0x1f is 31, while 010 is 8; in bad_octal_eight the number 08 stops at the 8 and gives
  // 0. bad_size_differs has four index lines, so it agrees with itself and differs only from the
  // three vectors that the other seeds assume.
  return {
      {"no_description", PartitioningFile(2, {"1", "2", "1"})},
      {"description", PartitioningFile(2, {"1 a1", "2", "1 a3"}, "test")},
      {"blanks_description", v + "2\n3\n  \tblanks first\n" + kDashes + "1\n2\n1\n"},
      {"white_description", v + "2\n3\n \t  \n" + kDashes + "1\n2\n1\n"},
      {"dash_line_separator", v + "2\n3\n-x2\n1\n2\n"},
      {"single_dash", v + "2\n3\n-\n1\n2\n1\n"},
      {"description_78", v + "2\n3\n" + std::string(78, 'd') + "\n" + kDashes + "1\n2\n1\n"},
      {"codebook_version_line", "VQ CODEBOOK 2.0\n2\n3\n" + kDashes + "1\n2\n1\n"},
      {"numbers_spread", v + "  +2 \n\n\t0x3\n\n\n" + kDashes + "1\n2\n1\n"},
      {"names_letters", v + "3\n3\n" + kDashes + "3\n3 name\n3abc\n"},
      {"octal_hex", v + "31\n3\n" + kDashes + "   3\n010\n0x1f\n"},
      {"upper_hex", v + "31\n3\n" + kDashes + "0X1F\n1\n010\n"},
      {"blank_lines", v + "2\n3\n" + kDashes + "\n1\n\n  \n2\n\t\n\n1\n"},
      {"carriage_returns",
       v + "2\r\n3\r\ntest\r\n" + kDashes.substr(0, 37) + "\r\n1\r\n2\r\n1\r\n"},
      {"empty_partitions", PartitioningFile(1000, {"1000", "1", "500"})},
      {"bad_empty", ""},
      {"bad_first_nul", "\0VQ PARTITIONING 2.0\n2\n3\n"s},
      {"bad_count_missing", v},
      {"bad_count_word", v + "two\n3\n" + kDashes + "1\n2\n1\n"},
      {"bad_count_beyond_int", v + "4294967298\n3\n" + kDashes + "1\n2\n1\n"},
      {"bad_size_missing", v + "2\n"},
      {"bad_size_word", v + "2\nthree\n" + kDashes + "1\n2\n1\n"},
      {"bad_size_beyond_int", v + "2\n4294967299\n" + kDashes + "1\n2\n1\n"},
      {"bad_size_differs", v + "2\n4\n" + kDashes + "1\n2\n1\n1\n"},
      {"bad_zero_partitions", v + "0\n3\n" + kDashes + "1\n2\n1\n"},
      {"bad_negative_partitions", v + "-1\n3\n" + kDashes + "1\n2\n1\n"},
      {"bad_huge_partitions", v + "2000000000\n3\n" + kDashes + "1\n2\n1\n"},
      {"bad_description_missing", v + "2\n3\n"},
      {"bad_description_nul", v + "2\n3\n" + "\0text\n"s + kDashes + "1\n2\n1\n"},
      {"bad_fewer_lines", header + "1\n2\n"},
      {"bad_no_lines", header},
      {"bad_letter", header + "1\nx\n1\n"},
      {"bad_dash_description", v + "2\n3\n-dashes first\n" + kDashes + "1\n2\n1\n"},
      {"bad_description_79", v + "2\n3\n" + std::string(79, 'd') + "\n" + kDashes + "1\n2\n1\n"},
      {"bad_index_zero", header + "1\n0\n1\n"},
      {"bad_index_above", header + "1\n3 a3\n1\n"},
      {"bad_index_negative", header + "-1\n2\n1\n"},
      {"bad_octal_eight", header + "1\n08\n1\n"},
      {"bad_index_beyond_int", header + "1\n4294967297\n1\n"},
      {"bad_index_below_int", header + "1\n2\n-4294967297\n"},
  };
}

// Byte 0: candidates present (bits 0-2), name (3-4), order (5-7); byte 1:
// ".ts" candidate (bit 0), name is a directory (bit 1).
std::string TypeCase(int present, int name, int order, int extra,
                     const std::vector<std::string>& contents) {
  std::string bytes;
  // Shifts bind tighter than |, so no parentheses are needed. With present at most 7, name at most
  // 3 and order at most 7 the fields do not overlap: order_32 gives 6 | 1 << 5 = 38.
  bytes.push_back(static_cast<char>(present | name << 3 | order << 5));
  bytes.push_back(static_cast<char>(extra));
  for (std::size_t k = 0; k < contents.size(); ++k) {
    // The separator stands between contents only, so an empty first content still counts:
    // empty_cb_then_pa has ff ff directly after the two selector bytes. A content must not hold
    // this pair itself.
    if (k > 0) bytes += "\xff\xff";
    bytes += contents[k];
  }
  return bytes;
}

Seeds FileTypeSeeds() {
  const std::string cb = "VQ CODEBOOK 2.0\n", pa = "VQ PARTITIONING 2.0\n",
                    ts = "VQ TRAINING SET 2.0\n";
  // The order argument is a three-bit selector, not the digits in the case name: order_32 passes
  // 1. Contents follow the order plain name, .cb, .pa, .ts, with one for each candidate that is
  // present; name_is_directory marks two but gives one content, as a directory has none.
  return {
      {"name_is_codebook", TypeCase(1, 0, 0, 0, {cb})},
      {"completed_cb", TypeCase(2, 0, 0, 0, {cb})},
      {"completed_pa", TypeCase(4, 0, 0, 0, {pa})},
      {"text_without_version", TypeCase(1, 0, 0, 0, {"some text\n"})},
      {"cb_holds_training_set", TypeCase(2, 0, 0, 0, {ts})},
      {"empty_cb_then_pa", TypeCase(6, 0, 0, 0, {"", pa})},
      {"all_three", TypeCase(7, 0, 0, 1, {"x", cb, pa, ts})},
      {"order_32", TypeCase(6, 0, 1, 0, {cb, pa})},
      {"order_321", TypeCase(0, 0, 2, 1, {ts})},
      {"order_0_missing", TypeCase(0, 0, 5, 0, {})},
      {"order_0_present", TypeCase(1, 0, 5, 0, {pa})},
      {"order_14", TypeCase(0, 0, 6, 1, {"none"})},
      {"order_negative", TypeCase(0, 0, 7, 0, {})},
      {"name_with_extension", TypeCase(1, 1, 0, 0, {"VQ CODEBOOKS\n"})},
      {"name_in_directory", TypeCase(4, 2, 0, 0, {pa})},
      {"upper_case_name", TypeCase(1, 3, 0, 0, {pa})},
      {"name_is_directory", TypeCase(3, 0, 0, 2, {cb})},
      {"long_first_line", TypeCase(2, 0, 0, 0, {"VQ CODEBOOK" + std::string(200, ' ')})},
  };
}

std::string Arguments(const std::vector<std::string>& arguments) {
  std::string bytes;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    // NUL can separate arguments because a C string cannot contain it. None follows the last one,
    // so the three empty arguments of empty_arguments become two NUL bytes, and an empty list
    // gives the same bytes as a single empty argument.
    if (k > 0) bytes.push_back('\0');
    bytes += arguments[k];
  }
  return bytes;
}

Seeds CommandLineSeeds() {
  // In equal_names the third name equals the first once that has its .ts extension.
  // dotted_directories puts dots into directory parts, with both kinds of slash, where they must
  // not be taken for an extension.
  return {
      {"two_names", Arguments({"ts", "cb"})},
      {"three_names", Arguments({"ts", "cb", "out"})},
      {"options_around", Arguments({"-O", "ts", "-q5", "cb", "-o"})},
      {"no_name", Arguments({"-O"})},
      {"one_name", Arguments({"ts"})},
      {"four_names", Arguments({"a", "b", "c", "d"})},
      {"quiet_range", Arguments({"-Q100", "a", "b"})},
      {"quiet_empty", Arguments({"-Q,", "a", "b"})},
      {"quiet_two", Arguments({"-Q5,7", "a", "b"})},
      {"quiet_first_empty", Arguments({"-Q,5", "a", "b"})},
      {"quiet_alone", Arguments({"-Q", "5", "a"})},
      {"quiet_octal", Arguments({"-Q007", "a", "b"})},
      {"many_values",
       Arguments({"-Q1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21", "a", "b"})},
      {"huge_value", Arguments({"-Q99999999999999", "a", "b"})},
      {"unknown", Arguments({"-x", "a", "b"})},
      {"lone_dash", Arguments({"-", "a", "b"})},
      {"equal_names", Arguments({"a", "b", "a.ts"})},
      {"equal_names_case", Arguments({"a", "b", "A.TS"})},
      {"output_without_extension", Arguments({"a", "b", "a"})},
      {"dotted_directories", Arguments({"dir.x/a", "b\\c.d\\e", "dir.x\\A.ts"})},
      {"long_name", Arguments({std::string(300, 'n'), "b"})},
      {"empty_arguments", Arguments({"", "", ""})},
  };
}

std::string Steps(const std::vector<int>& steps, const std::string& file) {
  // The leading count tells where the steps end and the file begins. It is one byte, so a list can
  // have at most 255 steps.
  std::string bytes(1, static_cast<char>(steps.size()));
  // A step is stored as one signed byte, which limits it to -128 .. 127; -128 becomes 0x80,
  // whether plain char is signed or not.
  for (const int step : steps) bytes.push_back(static_cast<char>(static_cast<signed char>(step)));
  return bytes + file;
}

Seeds BitStreamSeeds() {
  return {
      {"three_then_two", Steps({3, 2}, "\xB0")},
      {"eight", Steps({8, 8}, "\x80\x01")},
      {"twelve", Steps({12}, "\xFF\xF0")},
      {"flush", Steps({3, -128, 8}, "\xE0\x01")},
      {"empty_file", Steps({4}, "")},
      {"zero_and_negative", Steps({0, -3, 1}, "\x80")},
      {"wide", Steps({40, 33, 32, 31, 127}, std::string(40, '\xA5'))},
      {"many_flushes",
       Steps({1, -128, -128, 7, -128, 9, 1, 1, 1, -128, 16}, "\x81\x42\x24\x18\xFF\x00\x7F")},
  };
}

// Byte 0: training set (bits 0-1), input name (2-3: in, in.cb, in.pa,
// IN.TS), output given (4), outputs exist (5), -O (6), -Q5 (7).
std::string Run(int selector, const std::string& file) {
  // The selector must stay within 0 .. 255. For example, codebook_overwrite uses 16 + 32 + 64 +
  // 128 = 240, and partitioning_upper_name uses 12 | 16 = 28.
  return std::string(1, static_cast<char>(selector)) + file;
}

Seeds ProgramSeeds() {
  const std::string dim1 = CodebookFile({}, {{{2}, 1, ""}, {{9}, 2, "nine"}});
  const std::string dim3 = CodebookFile({.blockSizeX = 3, .bytesPerElement = 2},
                                        {{{0, 65535, 7}, 1, ""}, {{1, 2, 3}, 1, ""}});
  // The minimum is written as -2147483647 - 1 because 2147483648 is no int literal. Elements at
  // opposite ends of the int range differ by 2^32 - 1, whose square exceeds MAXDIST, so such a
  // distance saturates.
  const std::string dim4 =
      CodebookFile({.blockSizeX = 2, .blockSizeY = 2, .bytesPerElement = 4},
                   {{{-2147483647 - 1, 2147483647, 0, 0}, 1, ""}, {{0, 0, 0, 0}, 1, "zero"}});
  // A partitioning must have one line per vector of the training set that bits 0-1 select, so the
  // line counts go with the selector: three lines for 0, none for 1, five for 2 and four for 3.
  // Keep this when adding a seed. dim1 serves twice, with the training set 1 and, as
  // dimension_differs, with the training set 0, whose other codebooks have two elements per
  // vector.
  return {
      {"codebook", Run(0, TinyCodebook())},
      {"codebook_cb_name", Run(4, TinyCodebook())},
      {"codebook_output_given", Run(16, TinyCodebook())},
      {"codebook_output_exists", Run(16 | 32, TinyCodebook())},
      {"codebook_overwrite", Run(16 | 32 | 64 | 128, TinyCodebook())},
      {"partitioning", Run(8, PartitioningFile(2, {"1 a1", "2", "1 a3"}, "p"))},
      {"partitioning_plain_name", Run(0, PartitioningFile(3, {"3", "3", "3"}))},
      {"partitioning_upper_name", Run(12 | 16, PartitioningFile(2, {"1", "1", "2"}))},
      {"empty_training_set_codebook", Run(1, dim1)},
      {"empty_training_set_partitioning", Run(1 | 8, PartitioningFile(4, {}))},
      {"wide_training_set", Run(2, dim4)},
      {"wide_partitioning", Run(2 | 8, PartitioningFile(2, {"1", "2", "1", "2", "1"}))},
      {"three_dims", Run(3, dim3)},
      {"three_dims_partitioning", Run(3 | 8, PartitioningFile(3, {"1", "2", "1", "3"}))},
      {"dimension_differs", Run(0, dim1)},
      {"no_code_with_weight", Run(0, CodebookFile({.blockSizeX = 2}, {{{1, 1}, 0, ""}}))},
      {"no_codes", Run(0, CodebookFile({.blockSizeX = 2}, {}))},
      {"training_set_as_input", Run(0, SmallTrainingSetBytes())},
      {"not_found", Run(0, "nothing here\n")},
      {"old_codebook",
       Run(0, "VQ CODEBOOK 1.0\n2 1 2 0 0 0 0 0\nold\n-\n\x01\x02\x03\0\x05\x06\x01\0"s)},
      {"bad_partition_index", Run(8, PartitioningFile(2, {"1", "3", "1"}))},
      {"bad_codebook_short", Run(0, V2File("2 1 3 0 1 0 0 0", "\0\x01\x02\0\0\0\x01"s))},
  };
}

// Byte 0: piece size less one (bits 0-3), partitioning reader (bit 4).
// The valid files of both readers and a few malformed ones, cut into pieces
// of every size.
Seeds StreamSeeds() {
  Seeds seeds;
  // Runs on across both lists and counts only the seeds that are kept, so a seed added or removed
  // shifts the piece sizes and file names of those after it.
  int index = 0;
  // The second member is the reader bit: 16 sets bit 4 of the selector byte.
  for (const auto& [set, mode] :
       {std::pair{VectorSetSeeds(), 0}, std::pair{PartitioningSeeds(), 16}}) {
    int malformed = 0;
    for (const auto& [name, bytes] : set) {
      // The counter moves only for bad_ names, because && skips the increment for others. The
      // first four in list order are therefore kept for each reader, and reordering a list changes
      // which ones.
      if (name.starts_with("bad_") && ++malformed > 4) continue;
      // Piece sizes cycle through 1 .. 16, stored less one. Each list contributes more than 16
      // seeds (22 and 19), so both readers meet every size.
      const int piece = index++ % 16;
      // The prefix keeps names that occur in both lists, such as bad_empty, apart. The first
      // partitioning seed has index 22, so piece is 6, its name pa_no_description_7 and its first
      // byte 16 | 6 = 22.
      seeds.emplace_back((mode != 0 ? "pa_" : "set_") + name + "_" + std::to_string(piece + 1),
                         std::string(1, static_cast<char>(mode | piece)) + bytes);
    }
  }
  return seeds;
}

void WriteSeeds(const std::filesystem::path& dir, const Seeds& seeds) {
  // Makes missing parent directories too and accepts an existing one. Nothing is deleted, so files
  // of cases that have since been renamed or dropped stay. Case names are file names and must
  // differ within a list.
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds)
    talivo::fuzz::WriteFileBytes((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: talivo_fuzz_corpus DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // The seeds of one directory suit only its own target, since the selector bytes in front differ
  // from target to target.
  WriteSeeds(dir / "vectorset", VectorSetSeeds());
  WriteSeeds(dir / "partitioning", PartitioningSeeds());
  WriteSeeds(dir / "filetype", FileTypeSeeds());
  WriteSeeds(dir / "cmdline", CommandLineSeeds());
  WriteSeeds(dir / "bitstream", BitStreamSeeds());
  WriteSeeds(dir / "program", ProgramSeeds());
  WriteSeeds(dir / "stream", StreamSeeds());
  return 0;
}
