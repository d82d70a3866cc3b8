// End-to-end runs of the image program: each case builds its files in a
// fresh directory, runs the real binary there and checks its exact output,
// status and the files it leaves.
#include <gtest/gtest.h>
#include <talivo/file.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "e2e/same_file.h"
#include "image/image.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talivo::image {
namespace {

using namespace std::string_literals;
using testing::CreateFiles;
using testing::Files;
using testing::FilesUnder;
using testing::kError;
using testing::ReadBytes;
using testing::RunProgram;
using testing::TempDir;

// Runs the binary with the temporary directory as its working directory, so the tests can pass
// bare names such as a.pgm and check the files left behind with FilesUnder on the same directory.
// The result carries standard output, standard error and the exit status.
testing::ChildResult RunImage(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir.path(), "talivo-image", args);
}

// The training set as a codebook: every block its own code vector.
std::string IdentityCodebook(const std::string& trainingSet) {
  // The swap works because a training set and a codebook file differ here only in their leading
  // word: the rest is copied byte for byte, so block i of the set becomes code vector i. The check
  // is an EXPECT because ASSERT macros need a function that returns void; on a mismatch the test
  // is marked failed and goes on.
  const std::string word = kTrainingSetWord;
  EXPECT_EQ(trainingSet.substr(0, word.size()), word);
  return kCodebookWord + trainingSet.substr(word.size());
}

// Compared byte for byte with what the program prints, both on its own and after an error message,
// so a change to an option, a default or the spacing of the help text has to be made here too.
const std::string kUsage =
    "\nTALIVO-IMAGE V.0.01 22.12.26\n"
    "This program cuts images into training sets and rebuilds them from codebooks.\n"
    "Usage: TALIVO-IMAGE cut     [-option] image [trainingset]\n"
    "       TALIVO-IMAGE rebuild [-option] trainingset codebook [partitioning] image\n"
    "       TALIVO-IMAGE tiles   [-option] [trainingset] codebook picture\n"
    "       TALIVO-IMAGE pack    [-option] trainingset codebook [partitioning] packedfile\n"
    "       TALIVO-IMAGE unpack  [-option] packedfile image\n"
    "\n  Options:\n"
    "  -C               = All channels, interleaved (no: luma) (default=NO)\n"
    "  -I               = Tiles in index order (no: by frequency) (default=NO)\n"
    "  -N               = No padding of edge blocks (default=NO)\n"
    "  -O               = Overwrite existing file (default=NO)\n"
    "  -P               = Plain (text) PGM and PPM (default=NO)\n"
    "  -Qn              = Quiet level, 0: no reports (default=2)\n"
    "  -Sn              = Tile scale (default=8)\n"
    "  -Tn              = Threads, 0: no limit (default=0)\n"
    "  -Wn              = Image width, 0: from the set (default=0)\n"
    "  -Xn              = Block width (default=4)\n"
    "  -Yn              = Block height (default=4)\n";

// Usage errors print their message, a blank line and then the whole usage text, while a parameter
// out of range prints its message alone. Asking for help or the version ends with status 0, even
// after an operation name; running without an operation prints the same usage text but ends with
// kError.
TEST(ImageProgram, HelpVersionAndUsage) {
  TempDir dir;
  // Each entry pairs the arguments with the expected output and exit status.
  const std::pair<std::vector<std::string>, std::pair<std::string, int>> cases[] = {
      {{"--help"}, {kUsage, 0}},
      {{"cut", "--version"}, {"TALIVO-IMAGE V.0.01 22.12.26\n", 0}},
      {{}, {kUsage, kError}},
      {{"-O"}, {kUsage, kError}},
      {{"frob", "a"}, {"ERROR: Unknown operation frob\n\n" + kUsage, kError}},
      {{"rebuild", "a", "b"}, {"ERROR: Too few parameters\n\n" + kUsage, kError}},
      {{"unpack", "a", "b", "c"}, {"ERROR: Too many parameters\n\n" + kUsage, kError}},
      {{"cut", "-X0", "a.pgm"}, {"ERROR: Parameter X(1) = 0 is out of range [1,256].\n", kError}},
  };
  for (const auto& [args, expected] : cases) {
    // The empty argument list is one of the cases, so args[0] may be read only after the test for
    // empty.
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    const testing::ChildResult result = RunImage(dir, args);
    EXPECT_EQ(result.out, expected.first);
    EXPECT_EQ(result.status, expected.second);
  }
  // The file a.pgm of the last case does not exist, yet the message expected there is about -X0:
  // the range of a parameter is reported ahead of a missing input. One directory serves all the
  // cases, so a file left by any of them shows up here.
  EXPECT_TRUE(FilesUnder(dir.path()).empty());
}

// A 4 x 2 image in 2 x 2 blocks rebuilt from three code vectors: each block
// goes to a code vector 16 away in squared distance, so the error is 32 over
// 8 elements, PSNR 10 log10(255^2 / 4) = 42.11 dB, and the two blocks take
// 2 bits each for 8 pixels.
TEST(ImageProgram, KnownErrorsOfASmallImage) {
  TempDir dir;
  // The pixel rows are 10 20 30 40 and 50 60 70 80, which makes the blocks 10 20 50 60 and 30 40
  // 70 80. The first differs from the second code vector by 2 in each element, 4 times 4; the
  // second differs from the third code vector only in its last element, by 4. The all-zero code
  // vector is nearest to neither block but raises the count to three, and so the cost to 2 bits a
  // block.
  CreateFiles(dir.path(), {{"a.pgm", "P5\n4 2\n255\n\x0A\x14\x1E\x28\x32\x3C\x46\x50"s},
                           {"c.cb", testing::CodebookFile({.blockSizeX = 2, .blockSizeY = 2},
                                                          {{{0, 0, 0, 0}, 1, ""},
                                                           {{12, 22, 52, 58}, 1, ""},
                                                           {{30, 40, 70, 84}, 1, ""}})}});
  // No output name is given, so the training set takes the name of the image with its own
  // extension, a.ts, which the list of files at the end confirms.
  testing::ChildResult result = RunImage(dir, {"cut", "-X2", "-Y2", "a.pgm"});
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(result.status, 0);
  // The names a and c stand for a.ts and c.cb: the program adds the extension that belongs to each
  // position. With -P the picture is written as text, so the expected file can be read as plain
  // numbers.
  result = RunImage(dir, {"rebuild", "-P", "a", "c", "b.pgm"});
  EXPECT_EQ(result.out,
            "MSE per element: 4.0000\nPSNR: 42.11 dB\nBit rate: 0.5000 bits per pixel\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadBytes(dir / "b.pgm"), "P2\n4 2\n255\n12 22 30 40 52 58 70 84 \n");
  // The picture exists from the run before, so -O is needed to get past the check for existing
  // files, and -Q0 must then silence all three report lines.
  EXPECT_EQ(RunImage(dir, {"rebuild", "-Q0", "-O", "a", "c", "b.pgm"}).out, "");
  EXPECT_EQ(FilesUnder(dir.path()), (std::vector<std::string>{"a.pgm", "a.ts", "b.pgm", "c.cb"}));
}

// Makes a picture that repeats as little as possible, so a swapped or shifted sample is noticed.
// The multiplier is odd and maxval + 1 is a power of two for the depths used here, so no value
// recurs within the first maxval + 1 samples; with maxval 255 the picture starts 17, 72, 127. The
// product is computed in int, which limits a picture to about 53000 samples.
Image Pattern(int width, int height, int channels, int maxval) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.maxval = maxval;
  for (int i = 0; i < width * height * channels; ++i)
    image.samples.push_back(static_cast<std::uint16_t>((i * 40503 + 17) % (maxval + 1)));
  return image;
}

// Every kind of input cut with all channels kept, in blocks that leave
// padding, rebuilt with the identity codebook into every output that takes
// its channels: the pixels come back exactly and the PSNR is infinite.
TEST(ImageProgram, IdentityCodebookRoundTripsEveryFormatAndDepth) {
  // The two depths cover samples of one byte and of two bytes in the files.
  for (const int maxval : {255, 65535})
    for (int channels = 1; channels <= 4; ++channels) {
      // PGM holds one channel and PPM three, so pictures with two or four channels go through PNG
      // alone.
      const bool netpbm = channels == 1 || channels == 3;
      std::vector<std::string> inputs = {"in.png"};
      if (netpbm) inputs.insert(inputs.end(), {"in.pnm", "plain.pnm"});
      for (const std::string& input : inputs) {
        // Each input gets a directory of its own, but the outputs made from it share that
        // directory and out.pnm is written twice, which is why the rebuild runs below carry -O.
        TempDir dir;
        const Image image = Pattern(7, 5, channels, maxval);
        WriteImage(dir / input, image, input == "plain.pnm", 0);
        // The 7 x 5 picture does not divide into 3 x 2 blocks: it takes 3 across and 3 down, 9
        // blocks, with the last column and the last row of blocks padded. Without -C the set would
        // hold luma only and the colours could not come back.
        ASSERT_EQ(RunImage(dir, {"cut", "-C", "-X3", "-Y2", input, "set"}).status, 0);
        testing::WriteBytes(dir / "id.cb", IdentityCodebook(ReadBytes(dir / "set.ts")));
        // Pairs of an output name and one extra option, where an empty string means no option.
        std::vector<std::pair<std::string, std::string>> outputs = {{"out.png", ""}};
        if (netpbm)
          outputs.insert(
              outputs.end(),
              {{"out.pnm", ""}, {"out.pnm", "-P"}, {channels == 1 ? "out.pgm" : "out.ppm", ""}});
        for (const auto& [output, option] : outputs) {
          SCOPED_TRACE(input + " -> " + output + option + " channels " + std::to_string(channels) +
                       " maxval " + std::to_string(maxval));
          std::vector<std::string> args = {"rebuild", "-O", "set", "id", output};
          // The option goes after the file names, so these runs also show that options are
          // accepted behind the names.
          if (!option.empty()) args.push_back(option);
          const testing::ChildResult result = RunImage(dir, args);
          EXPECT_EQ(result.status, 0) << result.out;
          // The bit rate counts pixels, not samples, and is therefore the same for every channel
          // count: 9 code vectors need 4 bits a block, and 9 x 4 bits over 35 pixels is 1.0286.
          // The padding is cut off before the picture is written and does not count as pixels.
          EXPECT_EQ(result.out,
                    "MSE per element: 0.0000\nPSNR: infinite\nBit rate: 1.0286 bits per pixel\n");
          // Reading the output back with the library compares pixels and not file bytes, so one
          // expected picture serves PNG, binary and text files alike.
          const Image back = ReadImage(dir / output);
          EXPECT_EQ(back.samples, image.samples);
          EXPECT_EQ(back.channels, channels);
          EXPECT_EQ(back.maxval, maxval);
        }
      }
    }
}

// Tiles take the shape of the training set's geometry (here RGB blocks of
// 2 x 2 pixels); without a training set the code vectors are gray blocks of
// their own width and height.
TEST(ImageProgram, TilesOfColourBlocks) {
  TempDir dir;
  const Image image = Pattern(4, 4, 3, 255);
  WriteImage(dir / "in.ppm", image, false, 0);
  ASSERT_EQ(RunImage(dir, {"cut", "-C", "-X2", "-Y2", "in.ppm"}).status, 0);
  testing::WriteBytes(dir / "id.cb", IdentityCodebook(ReadBytes(dir / "in.ts")));
  // With -I tile i is code vector i, which the identity codebook makes block i of the picture, and
  // -S1 draws each pixel once. Both are needed for the pixel positions checked below.
  testing::ChildResult result = RunImage(dir, {"tiles", "-S1", "-I", "in", "id", "t.png"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  const Image tiles = ReadImage(dir / "t.png");
  // Four code vectors are laid out 2 by 2. Each tile is 2 pixels wide with a line of 1 pixel
  // between tiles and around the edge, so a side is 2 * (2 + 1) + 1 = 7.
  EXPECT_EQ(tiles.width, 7);
  EXPECT_EQ(tiles.height, 7);
  ASSERT_EQ(tiles.channels, 3);
  // Position 0 lies on the separating line, which is 255 in all channels. The first tile starts at
  // 1 and the second at 4, so the pair 4, 5 is offset 0 and 1 in the last tile; its block starts
  // at 2, 2 in the picture, which gives 2, 3 there.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(tiles.At(0, 0, c), 255);
    EXPECT_EQ(tiles.At(1, 1, c), image.At(0, 0, c));
    EXPECT_EQ(tiles.At(2, 2, c), image.At(1, 1, c));
    EXPECT_EQ(tiles.At(4, 5, c), image.At(2, 3, c));
  }
  // The same codebook without its training set: nothing says that three elements make one RGB
  // pixel, so a code vector of 2 pixels by 3 channels is drawn as 6 gray pixels in a row. The
  // order of the tiles is left at its default because only the size is checked. The output name
  // has no extension and becomes gray.png.
  result = RunImage(dir, {"tiles", "-S1", "id", "gray"});
  ASSERT_EQ(result.status, 0) << result.out;
  const Image gray = ReadImage(dir / "gray.png");
  EXPECT_EQ(gray.channels, 1);
  EXPECT_EQ(gray.width, 2 * (6 + 1) + 1);
  EXPECT_EQ(gray.height, 2 * (2 + 1) + 1);
}

// Reads the partition numbers from the text of a partitioning file, which must contain the
// separator line, and lowers them by one: the file counts partitions from 1, the packed stream
// from 0.
std::vector<int> PartitionNumbers(const std::string& partitioning) {
  std::vector<int> numbers;
  const std::size_t start = partitioning.find(testing::kSeparatorLine);
  int value = 0;
  int read = 0;
  // Moves past the separator. The sizeof counts the terminating zero of the character array, hence
  // the minus 1; it would give the wrong length if the constant became a pointer.
  const char* text = partitioning.c_str() + start + sizeof testing::kSeparatorLine - 1;
  // The \n in the format skips any run of white space, and %n stores how many characters were used
  // so that text can advance to the next number. %n does not count in the result, so 1 means a
  // number was read; the end of the text gives EOF and stops the loop.
  while (std::sscanf(text, "%d\n%n", &value, &read) == 1) {
    numbers.push_back(value - 1);
    text += read;
  }
  return numbers;
}

// The example files: the committed PNG is the image of the training set, a
// rebuild from the partitioning equals the rebuild from the codebook alone,
// the README's pictures are what the program makes, and any thread count
// gives the same picture.
TEST(ImageProgram, ExamplesRebuildFromPartitioningOrCodebookAlike) {
  TempDir dir;
  const std::string examples = TALIVO_EXAMPLES_DIR;
  for (const char* name : {"image.ts", "image.cb", "image.pa", "image.png"})
    testing::WriteBytes(dir / name, testing::ReadBytes(examples + "/" + name));

  // The default options cut 4 x 4 blocks of luma, which gives the 16 elements a vector that the
  // loop below compares.
  ASSERT_EQ(RunImage(dir, {"cut", "image.png", "cut.ts"}).status, 0);
  CODEBOOK shipped;
  CODEBOOK cut;
  // Training sets are read into the same CODEBOOK structure as codebooks, so ReadCodebook serves
  // for both files.
  ReadCodebook(examples + "/image.ts", shipped);
  ReadCodebook(dir / "cut.ts", cut);
  // This has to be an ASSERT: the loop indexes both books up to the size of one of them, and a
  // shorter shipped set would be read past its end.
  ASSERT_EQ(cut.CodebookSize, shipped.CodebookSize);
  for (int i = 0; i < cut.CodebookSize; ++i)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(cut.Book[i].Vector[k], shipped.Book[i].Vector[k]);
  FreeCodebook(shipped);
  FreeCodebook(cut);

  // The three runs vary one thing after another: the first takes the block assignment from the
  // partitioning with the default thread setting, the second searches the codebook on one thread,
  // and the third searches on four threads from the freshly cut set. Reports and picture bytes
  // must agree. The width is given outright with -W64 instead of being taken from the set.
  const testing::ChildResult fromPartitioning =
      RunImage(dir, {"rebuild", "-W64", "image", "image.cb", "image.pa", "rebuilt.png"});
  const testing::ChildResult fromCodebook =
      RunImage(dir, {"rebuild", "-W64", "-T1", "image", "image.cb", "alone.png"});
  const testing::ChildResult threads =
      RunImage(dir, {"rebuild", "-W64", "-T4", "cut", "image.cb", "threads.png"});
  EXPECT_EQ(fromPartitioning.status, 0) << fromPartitioning.out;
  EXPECT_EQ(fromPartitioning.out, fromCodebook.out);
  EXPECT_EQ(fromPartitioning.out, threads.out);
  EXPECT_EQ(ReadBytes(dir / "rebuilt.png"), ReadBytes(dir / "alone.png"));
  EXPECT_EQ(ReadBytes(dir / "rebuilt.png"), ReadBytes(dir / "threads.png"));
  // This run uses the default scale and the default tile order, by frequency, so a change to
  // either default also changes the committed picture.
  ASSERT_EQ(RunImage(dir, {"tiles", "image.cb", "tiles.png"}).status, 0);

  const std::string pictures = TALIVO_PICTURES_DIR;
  const std::pair<std::string, std::string> shown[] = {{"rebuilt.png", "image-rebuilt.png"},
                                                       {"tiles.png", "image-codebook.png"}};
  for (const auto& [made, committed] : shown) {
    SCOPED_TRACE(committed);
    // The pictures are compared after decoding, so a committed PNG may be compressed differently
    // from the one just made and still match.
    const Image a = ReadImage(dir / made);
    const Image b = ReadImage(pictures + "/" + committed);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.samples, b.samples);
  }
}

// Packing: the header, the code vectors and ceil(N b / 8) bytes of
// partition numbers, b = ceil(log2 K); the stream gives every number back;
// packing by the partitioning gives the same file; unpacking gives the
// rebuilt image.
TEST(ImageProgram, PackedFileSizeContentAndWayBack) {
  for (const int maxval : {255, 65535}) {
    SCOPED_TRACE(maxval);
    TempDir dir;
    // 5 x 3 pixels in 2 x 1 blocks: 9 blocks; 5 code vectors: 3 bits each.
    WriteImage(dir / "in.pgm", Pattern(5, 3, 1, maxval), false, 0);
    // A sample takes two bytes as soon as maxval exceeds 255, and the code vectors in the header
    // grow with it.
    const int bytes = maxval > 255 ? 2 : 1;
    const int top = maxval;
    // Black, white, middle gray and the two edges between black and white. Five vectors are not a
    // power of two, so 3 bits a number leave some values unused.
    testing::WriteBytes(dir / "c.cb",
                        testing::CodebookFile({.blockSizeX = 2, .bytesPerElement = bytes},
                                              {{{0, 0}, 1, ""},
                                               {{top, top}, 1, ""},
                                               {{top / 2, top / 2}, 1, ""},
                                               {{0, top}, 1, ""},
                                               {{top, 0}, 1, ""}}));
    ASSERT_EQ(RunImage(dir, {"cut", "-X2", "-Y1", "in.pgm", "s"}).status, 0);
    const testing::ChildResult packed = RunImage(dir, {"pack", "s", "c", "p"});
    ASSERT_EQ(packed.status, 0) << packed.out;
    // The fixed part is the 8 bytes of the magic line plus seven fields of 4 bytes, 36 in all;
    // then come 5 code vectors of 2 elements. With one byte per element that makes 46.
    const int header = 36 + 5 * 2 * bytes;
    // 9 numbers of 3 bits are 27 bits, and adding 7 before the division rounds them up to 4 bytes.
    // The file is then 50 bytes for 8-bit samples and 60 for 16-bit ones; over 15 pixels that is
    // 26.6667 and 32 bits per pixel, the rates expected in the report.
    const int size = header + (9 * 3 + 7) / 8;
    EXPECT_NE(packed.out.find("Packed image: " + std::to_string(size) + " bytes (" +
                              std::to_string(header) + " of header, 4 of partition numbers), " +
                              (maxval > 255 ? "32.0000" : "26.6667") + " bits per pixel\n"),
              std::string::npos)
        << packed.out;
    const std::string file = ReadBytes(dir / "p.vqi");
    ASSERT_EQ(file.size(), static_cast<std::size_t>(size));
    // The string literal needs its s suffix, since a plain C string would end at the first zero
    // byte. After the magic line comes the image width, 5, with the high byte first.
    EXPECT_EQ(file.substr(0, 12), "VQPACK1\n\0\0\0\x05"s);

    // The numbers are those of the partitioning the conversion program makes.
    CODEBOOK set;
    CODEBOOK codebook;
    PARTITIONING partitioning;
    ReadCodebook(dir / "s.ts", set);
    ReadCodebook(dir / "c.cb", codebook);
    // The partitioning must be created for this training set and this number of code vectors
    // before the search fills it in. The s.pa written from it serves twice: its numbers are the
    // expected contents of the stream, and it is the input of the second pack run.
    CreateNewPartitioning(partitioning, set, codebook.CodebookSize);
    GenerateOptimalPartitioning(set, codebook, partitioning);
    WritePartitioning(dir / "s.pa", partitioning, set, 0);
    FreePartitioning(partitioning);
    FreeCodebook(set);
    FreeCodebook(codebook);
    std::FILE* stream = OpenFile(dir / "p.vqi", kModeRead, 0);
    // The partition numbers start right behind the code vectors, so the file is positioned there
    // before the bit stream is attached to it.
    std::fseek(stream, header, SEEK_SET);
    BITSTREAM bits;
    InitializeBitStream(bits, stream);
    std::vector<int> numbers;
    for (int i = 0; i < 9; ++i) numbers.push_back(InputValue(bits, 3));
    // The ninth number ends in the fourth byte, and the 5 bits left over are padding. End of file
    // at this point shows that nothing follows the numbers.
    EXPECT_EQ(std::getc(stream), EOF);
    CloseFile(stream);
    EXPECT_EQ(numbers, PartitionNumbers(ReadBytes(dir / "s.pa")));

    // Given s.pa the program takes the assignment from the file instead of searching for it, and
    // the packed bytes must not show the difference.
    ASSERT_EQ(RunImage(dir, {"pack", "-Q0", "s", "c", "s.pa", "q"}).status, 0);
    EXPECT_EQ(ReadBytes(dir / "q.vqi"), file);
    ASSERT_EQ(RunImage(dir, {"unpack", "p", "u.pgm"}).status, 0);
    ASSERT_EQ(RunImage(dir, {"rebuild", "-Q0", "s", "c", "r.pgm"}).status, 0);
    EXPECT_EQ(ReadBytes(dir / "u.pgm"), ReadBytes(dir / "r.pgm"));
  }
}

// Builds the fixed part of a packed file by hand, so that the bad cases can hold values the
// program would not write. The fields are image width and height, the two block sides, channels,
// maxval and number of code vectors, in that order.
std::string PackedHeader(std::vector<int> fields) {
  std::string bytes = "VQPACK1\n";
  // Each field becomes four bytes with the high byte first: 255 gives 00 00 00 FF. The cast to
  // unsigned keeps the shift well defined for a negative field.
  for (const int field : fields)
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>((static_cast<unsigned>(field) >> shift) & 0xFF));
  return bytes;
}

// One bad run: the files to create, the arguments, and the complete text expected on standard
// output. The name labels the case in the test list and does not reach the program.
struct BadCase {
  std::string name;
  Files files;
  std::vector<std::string> args;
  std::string out;
};
// GoogleTest finds this function through the namespace of BadCase and uses it in its messages;
// without it a failing case would be shown as a dump of the bytes of the structure.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state, since everything a case needs is in its parameter.
class BadInput : public ::testing::TestWithParam<BadCase> {};

// Each bad input ends the run with its message and status -1, and leaves no
// file behind.
TEST_P(BadInput, ErrorMessageStatusAndNoOutput) {
  const BadCase& c = GetParam();
  TempDir dir;
  CreateFiles(dir.path(), c.files);
  const testing::ChildResult result = RunImage(dir, c.args);
  EXPECT_EQ(result.out, c.out);
  // Error messages belong on standard output, together with the reports; standard error must stay
  // empty.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, kError);
  std::vector<std::string> names;
  for (const auto& file : c.files) names.push_back(file.first);
  // The cases list their files in any order, so the names are sorted to match the list from
  // FilesUnder. An output left half written would appear as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FilesUnder(dir.path()), names);
}

// Nine pixels valued 1 to 9 in a 3 x 3 picture. The odd sides make 2 x 2 blocks run over the right
// and bottom edges, so the set below contains blocks filled up by repeating the last column or
// row.
const std::string kSmall = "P5 3 3 255 \x01\x02\x03\x04\x05\x06\x07\x08\x09"s;
// The training set of kSmall in 2 x 2 blocks, as the program writes it.
const std::string kSmallSet = testing::TrainingSetFile(
    {.blockSizeX = 2, .blockSizeY = 2, .description = "image 3x3 blocks 2x2 channels 1 maxval 255"},
    {{{1, 2, 4, 5}}, {{3, 3, 6, 6}}, {{7, 8, 7, 8}}, {{9, 9, 9, 9}}});
// The code vectors equal the first and the last block of kSmallSet. It also serves cases whose
// training set is at fault, so that the codebook itself gives no cause for a message.
const std::string kSmallCodebook =
    testing::CodebookFile({.blockSizeX = 2, .blockSizeY = 2}, {{{1, 2, 4, 5}}, {{9, 9, 9, 9}}});
// A 1 x 1 image in one 1 x 1 block, two code vectors: one bit.
const std::string kPackedOne = PackedHeader({1, 1, 1, 1, 1, 255, 2}) + "\x05\x06\x80"s;

// In kPackedOne the header is followed by code vectors 5 and 6 and the byte 0x80, whose first bit
// picks vector 1: 36 + 2 + 1 = 39 bytes, the size quoted in the length cases. Three code vectors
// need 2 bits, so 0xC0 starts with number 3 while only 0 to 2 exist. A partitioning file counts
// from 1, and a 0 there means a block without a partition. With -W4 and blocks 2 wide, 3 blocks
// fill one and a half rows.
INSTANTIATE_TEST_SUITE_P(
    ImageProgram, BadInput,
    ::testing::Values(
        BadCase{"no image",
                {{"a.pgm", "hello"}},
                {"cut", "a.pgm"},
                "ERROR: a.pgm is no PNG, PGM or PPM image.\n"},
        BadCase{"maxval 0",
                {{"a.pgm", "P2 1 1 0 0"}},
                {"cut", "a.pgm"},
                "ERROR: a.pgm: the maxval 0 is out of range (1 to 65535).\n"},
        BadCase{"truncated PNG",
                {{"a.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0"s}},
                {"cut", "a.png"},
                "ERROR: a.png: corrupt or truncated PNG file (the file ends early).\n"},
        BadCase{"no padding",
                {{"a.pgm", kSmall}},
                {"cut", "-N", "-X2", "-Y2", "a.pgm"},
                "ERROR: a.pgm: an image of 3 x 3 pixels does not divide into blocks of 2 x 2.\n"},
        BadCase{"existing output",
                {{"a.pgm", kSmall}, {"a.ts", "old"}},
                {"cut", "a.pgm"},
                "ERROR: File already exists: a.ts\n"},
        BadCase{"codebook of another dimension",
                {{"s.ts", kSmallSet},
                 {"c.cb", testing::CodebookFile({.blockSizeX = 3}, {{{1, 2, 3}}})}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: The dimension of the codebook c.cb (3 x 1) differs from that of the blocks "
                "(2 x 2).\n"},
        BadCase{"no geometry",
                {{"s.ts", testing::TrainingSetFile({.blockSizeX = 2}, {{{1, 2}}})},
                 {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: s.ts holds no image geometry (give the image width with -W).\n"},
        BadCase{
            "width that leaves a part row",
            {{"s.ts", testing::TrainingSetFile({.blockSizeX = 2}, {{{1, 2}}, {{1, 2}}, {{3, 4}}})},
             {"c.cb", kSmallCodebook}},
            {"rebuild", "-W4", "s", "c", "o.png"},
            "ERROR: s.ts: 3 blocks do not fill rows of 2 blocks (width 4).\n"},
        BadCase{"geometry against the blocks",
                {{"s.ts", testing::TrainingSetFile(
                              {.blockSizeX = 2,
                               .blockSizeY = 2,
                               .description = "image 3x3 blocks 2x2 channels 1 maxval 255"},
                              {{{1, 2, 4, 5}}})},
                 {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: s.ts: 1 blocks of 2 x 2 elements do not match the geometry \"image 3x3 "
                "blocks 2x2 "
                "channels 1 maxval 255\".\n"},
        BadCase{"unknown output format",
                {{"s.ts", kSmallSet}, {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.gif"},
                "ERROR: o.gif: unknown image format (use .png, .pgm, .ppm or .pnm).\n"},
        BadCase{"gray into PPM",
                {{"s.ts", kSmallSet}, {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.ppm"},
                "ERROR: o.ppm: this format cannot hold 1 channel per pixel.\n"},
        BadCase{"partitioning of another codebook",
                {{"s.ts", kSmallSet},
                 {"c.cb", kSmallCodebook},
                 {"s.pa", testing::PartitioningFile(3, {"1", "2", "3", "1"})}},
                {"pack", "s", "c", "s.pa", "p"},
                "ERROR: s.pa has 3 partitions but the codebook c.cb has 2 code vectors.\n"},
        BadCase{"block in no partition",
                {{"s.ts", kSmallSet},
                 {"c.cb", kSmallCodebook},
                 {"s.pa", testing::PartitioningFile(2, {"1", "2", "0", "1"})}},
                {"rebuild", "s", "c", "s.pa", "o.png"},
                "ERROR: Invalid partition index (0) found.\n"},
        BadCase{"packed: wrong magic",
                {{"p.vqi", "VQPACK2\n" + kPackedOne.substr(8)}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi is no packed image (its first bytes are not \"VQPACK1\").\n"},
        BadCase{"packed: short header",
                {{"p.vqi", kPackedOne.substr(0, 35)}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: the header of the packed image is truncated.\n"},
        BadCase{"packed: bad field",
                {{"p.vqi", PackedHeader({1, 1, 1, 1, 5, 255, 2})}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: the header holds the number of channels 5 (allowed: 1 to 4).\n"},
        BadCase{"packed: too large",
                {{"p.vqi", PackedHeader({1 << 30, 1 << 30, 1, 1, 1, 255, 2})}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: an image of 1073741824 x 1073741824 pixels is too large.\n"},
        BadCase{"packed: one byte too many",
                {{"p.vqi", kPackedOne + "x"}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: the file holds 40 bytes, its header calls for 39.\n"},
        BadCase{"packed: one byte short",
                {{"p.vqi", kPackedOne.substr(0, 38)}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: the file holds 38 bytes, its header calls for 39.\n"},
        BadCase{"packed: code vector above maxval",
                {{"p.vqi", PackedHeader({1, 1, 1, 1, 1, 5, 2}) + "\x05\x06\x80"s}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: code vector 1 holds 6, above the maxval 5.\n"},
        BadCase{"packed: number beyond the codebook",
                {{"p.vqi", PackedHeader({1, 1, 1, 1, 1, 255, 3}) + "\x05\x06\x07\xC0"s}},
                {"unpack", "p", "o.png"},
                "ERROR: p.vqi: block 0 refers to code vector 3 of 3.\n"},
        // Faults that the library's readers report without the file's name.
        BadCase{"partitioning for another training set",
                {{"s.ts", kSmallSet},
                 {"c.cb", kSmallCodebook},
                 {"s.pa", testing::PartitioningFile(2, {"1", "2", "1"})}},
                {"rebuild", "s", "c", "s.pa", "o.png"},
                "ERROR: s.pa is a partitioning of 3 vectors, but the training set s.ts has 4.\n"},
        BadCase{"partitioning without vector lines",
                {{"s.ts", kSmallSet},
                 {"c.cb", kSmallCodebook},
                 {"s.pa", "VQ PARTITIONING 2.0\n2\n4\n"s + testing::kSeparatorLine}},
                {"pack", "s", "c", "s.pa", "p"},
                "ERROR: s.pa holds 0 vector lines, but the training set s.ts has 4 vectors.\n"},
        BadCase{"empty codebook",
                {{"s.ts", kSmallSet}, {"c.cb", ""}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: c.cb is empty; a codebook was expected.\n"},
        BadCase{"names in the wrong order",
                {{"s.ts", kSmallSet},
                 {"c.cb", kSmallCodebook},
                 {"s.pa", testing::PartitioningFile(2, {"1", "2", "1", "2"})}},
                {"rebuild", "s.ts", "s.pa", "c.cb", "o.png"},
                "ERROR: s.pa is a partitioning where a codebook was expected (are the names in "
                "the right order?).\n"},
        BadCase{"channels 0 in the geometry",
                {{"s.ts", testing::TrainingSetFile(
                              {.blockSizeX = 2,
                               .blockSizeY = 2,
                               .description = "image 3x3 blocks 2x2 channels 0 maxval 255"},
                              {{{1, 2, 4, 5}}})},
                 {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: s.ts: the geometry gives channels 0 (allowed: 1 to 4).\n"},
        BadCase{"maxval 70000 in the geometry",
                {{"s.ts", testing::TrainingSetFile(
                              {.blockSizeX = 2,
                               .blockSizeY = 2,
                               .description = "image 3x3 blocks 2x2 channels 1 maxval 70000"},
                              {{{1, 2, 4, 5}}})},
                 {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: s.ts: the geometry gives maxval 70000 (allowed: 1 to 65535).\n"},
        BadCase{"width 0 in the geometry",
                {{"s.ts", testing::TrainingSetFile(
                              {.blockSizeX = 2,
                               .blockSizeY = 2,
                               .description = "image 0x3 blocks 2x2 channels 1 maxval 255"},
                              {{{1, 2, 4, 5}}})},
                 {"c.cb", kSmallCodebook}},
                {"rebuild", "s", "c", "o.png"},
                "ERROR: s.ts: the geometry gives image width 0 (allowed: 1 to 1073741824).\n"},
        BadCase{"negative threads",
                {{"a.pgm", kSmall}},
                {"cut", "-T-1", "a.pgm"},
                "ERROR: Parameter T(1) = -1 is out of range [0,1024].\n"},
        BadCase{"negative block width",
                {{"a.pgm", kSmall}},
                {"cut", "-X-4", "a.pgm"},
                "ERROR: Parameter X(1) = -4 is out of range [1,256].\n"},
        BadCase{"negative image width",
                {{"s.ts", kSmallSet}, {"c.cb", kSmallCodebook}},
                {"rebuild", "-W-5", "s", "c", "o.png"},
                "ERROR: Parameter W(1) = -5 is out of range [0,1073741824].\n"},
        BadCase{"netpbm sides whose product overflows",
                {{"a.ppm", "P3 2147483647 2147483647 255\n"}},
                {"cut", "a.ppm"},
                "ERROR: a.ppm: an image of 2147483647 x 2147483647 pixels is too large.\n"}),
    [](const ::testing::TestParamInfo<BadCase>& param) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so every other
      // character becomes an underscore: "packed: bad field" turns into packed__bad_field. Two
      // case names must not become equal this way, because duplicate names are rejected.
      std::string name;
      // The cast below matters because isalnum is undefined for negative values, which a plain
      // char can hold.
      for (const char c : param.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace talivo::image

namespace talivo {
namespace {

// In each case the last argument, the output, is one of the run's own inputs under another
// spelling: a ./ prefix, a detour through sub/.., or a second name for the same file. Comparing
// the names as text would miss all of them, and writing the output would destroy the input.
TEST(ImageProgram, OutputUnderAnotherSpellingIsRefused) {
  const std::string examples = TALIVO_EXAMPLES_DIR;
  // Every run carries -O, so the refusal cannot come from the ordinary check for existing files.
  // The extra lists in a case pair an additional name with the file it stands for, as in link.ts
  // for photo.png.
  testing::ExpectSameFileRefused(
      "talivo-image",
      {{"photo.png", testing::ReadBytes(examples + "/image.png")},
       {"t.ts", testing::ReadBytes(examples + "/image.ts")},
       {"b.cb", testing::ReadBytes(examples + "/image.cb")}},
      {{{"cut", "-O", "photo.png", "./photo.png"}},
       {{"cut", "-O", "photo.png", "link.ts"}, {{"link.ts", "photo.png"}}},
       {{"pack", "-O", "t.ts", "b.cb", "./b.cb"}},
       {{"rebuild", "-O", "-W64", "t.ts", "b.cb", "sub/../t.ts"}},
       {{"unpack", "-O", "t.ts", "hard.png"}, {}, {{"hard.png", "t.ts"}}}});
}

}  // namespace
}  // namespace talivo

namespace talivo::image {
namespace {

// A codebook with elements outside the image's range: the error reported is
// that of the image written, whose samples are clamped.
TEST(ImageProgram, ErrorOfTheClampedImage) {
  TempDir dir;
  // Four bytes per element let the codebook hold -10 and 300, which a picture with maxval 255
  // cannot. The partitioning fixes which blocks use which vector, so the expected sum does not
  // depend on a search for the nearest one.
  CreateFiles(
      dir.path(),
      {{"s.ts", kSmallSet},
       {"c.cb", testing::CodebookFile({.blockSizeX = 2, .blockSizeY = 2, .bytesPerElement = 4},
                                      {{{-10, 2, 4, 300}}, {{9, 9, 9, 9}}})},
       {"s.pa", testing::PartitioningFile(2, {"1", "1", "2", "2"})}});
  const testing::ChildResult result = RunImage(dir, {"rebuild", "s", "c", "s.pa", "s.pgm"});
  ASSERT_EQ(result.status, 0) << result.out;
  // Blocks 1 and 2 (1 2 4 5 and 3 3 6 6) are in the first partition, whose
  // code vector is clamped to 0 2 4 255: 1 + 0 + 0 + 250^2 and 9 + 1 + 4 +
  // 249^2; blocks 3 and 4 in the second, 9 9 9 9: 4 + 1 + 4 + 1 and 0; over
  // 16 elements.
  const double expected = (1 + 62500 + 9 + 1 + 4 + 62001 + 4 + 1 + 4 + 1) / 16.0;
  char line[64];
  std::snprintf(line, sizeof line, "MSE per element: %.4f\n", expected);
  // Only the text ahead of the PSNR line is compared: the notice about clamping must come first,
  // followed directly by the error line.
  EXPECT_EQ(result.out.substr(0, result.out.find("PSNR")),
            "Code vector elements outside 0 to 255 were clamped.\n" + std::string(line));
}

}  // namespace
}  // namespace talivo::image
