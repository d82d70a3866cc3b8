// The image program.  The first name on the command line is the operation:
//
//   cut      image [trainingset]                         image -> blocks
//   rebuild  trainingset codebook [partitioning] image   blocks -> image
//   tiles    [trainingset] codebook picture              code vectors drawn
//   pack     trainingset codebook [partitioning] packed  partition numbers packed
//   unpack   packed image                                packed -> image
//
// Options and names may be mixed as with the conversion program.  Every
// error ends the process with its message before any output is written.
#include "talivo_image.h"

#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"

namespace talivo::image {

namespace {

OPTION gOptions[kImageOptionCount] = {
    {"All channels, interleaved (no: luma)", 'C', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Tiles in index order (no: by frequency)", 'I', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"No padding of edge blocks", 'N', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Overwrite existing file", 'O', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Plain (text) PGM and PPM", 'P', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    {"Quiet level, 0: no reports", 'Q', 1, kOptionInteger, 0, 0, 99, 2, 0, {}, 0},
    {"Tile scale", 'S', 1, kOptionInteger, 0, 1, 64, 8, 0, {}, 0},
    {"Threads, 0: no limit", 'T', 1, kOptionInteger, 0, 0, 1024, 0, 0, {}, 0},
    {"Image width, 0: from the set", 'W', 1, kOptionInteger, 0, 0, 1 << 30, 0, 0, {}, 0},
    {"Block width", 'X', 1, kOptionInteger, 0, 1, 256, 4, 0, {}, 0},
    {"Block height", 'Y', 1, kOptionInteger, 0, 1, 256, 4, 0, {}, 0},
};

bool Reports() { return ImageValue(kImageQuietOption) > 0; }

// The library's readers report some faults without the file's name; the
// checks below look at an input first, so that those faults and an input
// given in the wrong place are reported with the name.

const char* KindName(int type) {
  return type == kFileTypeTrainingSet ? "training set"
         : type == kFileTypeCodebook  ? "codebook"
                                      : "partitioning";
}

// An empty input, or a partitioning where a vector set is expected (or the
// other way round), ends the process with a message that names the file.
void RequireKind(const std::string& name, int expected) {
  std::FILE* file = OpenFile(name, kModeRead, 0);
  char line[kTextFieldSize] = "";
  const bool any = std::fgets(line, sizeof line, file) != nullptr;
  CloseFile(file);
  if (!any) ErrorExit("ERROR: %s is empty; a %s was expected.\n", name.c_str(), KindName(expected));
  const int type = RecognizeVersionstr(line);
  const bool partitioning = expected == kFileTypePartitioning;
  if (type != kFileTypeNone && (type == kFileTypePartitioning) != partitioning)
    ErrorExit("ERROR: %s is a %s where a %s was expected (are the names in the right order?).\n",
              name.c_str(), KindName(type), KindName(expected));
}

// A partitioning for another number of training vectors, or with fewer
// vector lines than the training set has vectors.
void CheckPartitioningLength(const std::string& name, const CODEBOOK& set,
                             const std::string& setName) {
  std::FILE* file = OpenFile(name, kModeRead, 0);
  std::string line;
  int number = 0;
  bool separated = false;
  long long vectorLines = 0;
  for (int c = std::fgetc(file);; c = std::fgetc(file)) {
    if (c != '\n' && c != EOF) {
      if (line.size() < kTextFieldSize) line += static_cast<char>(c);
      continue;
    }
    ++number;
    const std::size_t first = line.find_first_not_of(" \t\r");
    const char lead = first == std::string::npos ? '\0' : line[first];
    if (number == 3) {
      char* end = nullptr;
      const long size = std::strtol(line.c_str(), &end, 0);
      if (end != line.c_str() && size != set.CodebookSize)
        ErrorExit("ERROR: %s is a partitioning of %ld vectors, but the training set %s has %d.\n",
                  name.c_str(), size, setName.c_str(), set.CodebookSize);
    } else if (number > 3 && !separated) {
      separated = lead == '-';
    } else if (separated && (std::isdigit(static_cast<unsigned char>(lead)) != 0 || lead == '+' ||
                             lead == '-')) {
      ++vectorLines;
    }
    line.clear();
    if (c == EOF) break;
  }
  CloseFile(file);
  if (separated && vectorLines < set.CodebookSize)
    ErrorExit("ERROR: %s holds %lld vector lines, but the training set %s has %d vectors.\n",
              name.c_str(), vectorLines, setName.c_str(), set.CodebookSize);
}

int Overwrite() { return ImageValue(kImageOverwriteOption); }

void RefuseOtherDimension(const CODEBOOK& codebook, const std::string& codebookName,
                          const CODEBOOK& set) {
  if (VectorDimension(codebook) != VectorDimension(set))
    ErrorExit(
        "ERROR: The dimension of the codebook %s (%d x %d) differs from that of the blocks "
        "(%d x %d).\n",
        codebookName.c_str(), codebook.BlockSizeX, codebook.BlockSizeY, set.BlockSizeX,
        set.BlockSizeY);
}

// True when an element of a code vector lies outside 0 to maxval, the
// values an image can hold.
bool NeedsClamping(const CODEBOOK& codebook, int maxval) {
  const int dimension = VectorDimension(codebook);
  for (int i = 0; i < codebook.CodebookSize; ++i)
    for (int k = 0; k < dimension; ++k)
      if (codebook.Book[i].Vector[k] < 0 || codebook.Book[i].Vector[k] > maxval) return true;
  return false;
}

// The code vectors as the image (or the packed file) holds them.
void ClampedCopy(const CODEBOOK& codebook, int maxval, CODEBOOK& clamped) {
  CreateNewCodebook(clamped, codebook.CodebookSize, codebook);
  CopyCodebook(codebook, clamped);
  const int dimension = VectorDimension(codebook);
  for (int i = 0; i < clamped.CodebookSize; ++i)
    for (int k = 0; k < dimension; ++k)
      clamped.Book[i].Vector[k] = std::clamp(clamped.Book[i].Vector[k], 0, maxval);
}

// The code vector of every block: from the partitioning when one is named,
// else the nearest code vector of each block.  Returns the mean squared error
// per element against the blocks of the code vectors that the output holds,
// clamped to 0 .. maxval (`clamped` says whether any element was).
long double AssignBlocks(const CODEBOOK& set, const std::string& setName, const CODEBOOK& codebook,
                         const std::string& codebookName, const std::string& partitioningName,
                         int maxval, bool& clamped, std::vector<int>& codes) {
  PARTITIONING partitioning;
  long double error = 0;
  if (partitioningName.empty()) {
    bool eligible = false;
    for (int i = 0; i < codebook.CodebookSize; ++i)
      eligible = eligible || codebook.Book[i].Freq >= 1;
    if (!eligible)
      ErrorExit("ERROR: The codebook %s has no code vector with a frequency of 1 or more.\n",
                codebookName.c_str());
    CreateNewPartitioning(partitioning, set, codebook.CodebookSize);
    error = GenerateOptimalPartitioning(set, codebook, partitioning);
  } else {
    RequireKind(partitioningName, kFileTypePartitioning);
    CheckPartitioningLength(partitioningName, set, setName);
    ReadPartitioning(partitioningName, partitioning, set);
    if (partitioning.PartitionCount != codebook.CodebookSize)
      ErrorExit("ERROR: %s has %d partitions but the codebook %s has %d code vectors.\n",
                partitioningName.c_str(), partitioning.PartitionCount, codebookName.c_str(),
                codebook.CodebookSize);
    // The reader refuses partition number 0, so every block has its code
    // vector.
    error = AverageErrorForSolutionMSE(set, codebook, partitioning);
  }
  clamped = NeedsClamping(codebook, maxval);
  if (clamped) {
    CODEBOOK held;
    ClampedCopy(codebook, maxval, held);
    error = AverageErrorForSolutionMSE(set, held, partitioning);
    FreeCodebook(held);
  }
  codes.assign(partitioning.Map, partitioning.Map + set.CodebookSize);
  FreePartitioning(partitioning);
  return error;
}

void ReportQuality(long double error, const Geometry& g, int codeVectors, bool clamped) {
  if (!Reports()) return;
  if (clamped) std::printf("Code vector elements outside 0 to %d were clamped.\n", g.maxval);
  std::printf("MSE per element: %.4Lf\n", error);
  if (error == 0)
    std::printf("PSNR: infinite\n");
  else
    std::printf("PSNR: %.2Lf dB\n",
                10 * std::log10(static_cast<long double>(g.maxval) * g.maxval / error));
  const double bits = static_cast<double>(BlockCount(g)) * IndexBits(codeVectors);
  std::printf("Bit rate: %.4f bits per pixel\n", bits / (static_cast<double>(g.width) * g.height));
}

// The training set, its geometry, and a codebook of the same dimension.
struct Blocks {
  CODEBOOK set;
  CODEBOOK codebook;
  Geometry geometry;
};

void ReadBlocks(const std::string& setName, const std::string& codebookName,
                const std::string& outputName, Blocks& blocks, bool imageOutput) {
  RequireKind(setName, kFileTypeTrainingSet);
  RequireKind(codebookName, kFileTypeCodebook);
  ReadCodebook(setName, blocks.set);
  blocks.geometry = GeometryOfTrainingSet(blocks.set, setName, ImageValue(kWidthOption));
  if (imageOutput) CheckOutputFormat(outputName, blocks.geometry.channels);
  ReadCodebook(codebookName, blocks.codebook);
  RefuseOtherDimension(blocks.codebook, codebookName, blocks.set);
}

void Cut(const std::string& imageName, std::string& setName) {
  if (setName.empty()) {
    PickFileName(imageName, setName);
    CheckFileName(setName, "ts");
    if (EqualFileNames(setName, imageName) != 0)
      ErrorExit("ERROR: Input and output filenames should be %s", "different.\n");
  }
  const Image image = ChannelsToCut(ReadImage(imageName), ImageValue(kAllChannelsOption) != 0);
  CODEBOOK set;
  CutImage(image, ImageValue(kBlockWidthOption), ImageValue(kBlockHeightOption),
           ImageValue(kNoPaddingOption) == 0, imageName, set);
  WriteCodebook(setName, set, Overwrite());
  FreeCodebook(set);
}

void Rebuild(const std::string& setName, const std::string& codebookName,
             const std::string& partitioningName, const std::string& imageName) {
  Blocks blocks;
  ReadBlocks(setName, codebookName, imageName, blocks, true);
  std::vector<int> codes;
  bool clamped = false;
  const long double error = AssignBlocks(blocks.set, setName, blocks.codebook, codebookName,
                                         partitioningName, blocks.geometry.maxval, clamped, codes);
  WriteImage(imageName, RebuildImage(blocks.geometry, blocks.codebook, codes),
             ImageValue(kPlainOption) != 0, Overwrite());
  ReportQuality(error, blocks.geometry, blocks.codebook.CodebookSize, clamped);
  FreeCodebook(blocks.set);
  FreeCodebook(blocks.codebook);
}

void Tiles(const std::string& setName, const std::string& codebookName,
           const std::string& pictureName) {
  CODEBOOK codebook;
  Geometry g;
  RequireKind(codebookName, kFileTypeCodebook);
  if (!setName.empty()) {
    RequireKind(setName, kFileTypeTrainingSet);
    CODEBOOK set;
    ReadCodebook(setName, set);
    g = GeometryOfTrainingSet(set, setName, ImageValue(kWidthOption));
    CheckOutputFormat(pictureName, g.channels);
    ReadCodebook(codebookName, codebook);
    RefuseOtherDimension(codebook, codebookName, set);
    FreeCodebook(set);
  } else {
    CheckOutputFormat(pictureName, 1);
    ReadCodebook(codebookName, codebook);
    g.blockX = codebook.BlockSizeX;
    g.blockY = codebook.BlockSizeY;
    g.maxval = codebook.BytesPerElement <= 1 ? 255 : 65535;
    if (g.blockX < 1 || g.blockX > 256 || g.blockY < 1 || g.blockY > 256)
      ErrorExit("ERROR: %s: code vectors of %d x %d elements cannot be drawn.\n",
                codebookName.c_str(), g.blockX, g.blockY);
  }
  WriteImage(pictureName,
             CodebookTiles(codebook, g, ImageValue(kScaleOption),
                           ImageValue(kIndexOrderOption) == 0, codebookName),
             ImageValue(kPlainOption) != 0, Overwrite());
  FreeCodebook(codebook);
}

void Pack(const std::string& setName, const std::string& codebookName,
          const std::string& partitioningName, const std::string& packedName) {
  Blocks blocks;
  ReadBlocks(setName, codebookName, packedName, blocks, false);
  std::vector<int> codes;
  bool clamped = false;
  const long double error = AssignBlocks(blocks.set, setName, blocks.codebook, codebookName,
                                         partitioningName, blocks.geometry.maxval, clamped, codes);
  const std::int64_t size =
      WritePacked(packedName, blocks.geometry, blocks.codebook, codes, Overwrite());
  ReportQuality(error, blocks.geometry, blocks.codebook.CodebookSize, clamped);
  if (Reports()) {
    const std::int64_t header = PackedHeaderSize(blocks.geometry, blocks.codebook.CodebookSize);
    std::printf(
        "Packed image: %lld bytes (%lld of header, %lld of partition numbers), %.4f bits "
        "per pixel\n",
        static_cast<long long>(size), static_cast<long long>(header),
        static_cast<long long>(size - header),
        static_cast<double>(size) * 8 /
            (static_cast<double>(blocks.geometry.width) * blocks.geometry.height));
  }
  FreeCodebook(blocks.set);
  FreeCodebook(blocks.codebook);
}

void Unpack(const std::string& packedName, const std::string& imageName) {
  // A packed file's size does not bound its image: the blocks are drawn as
  // their partition numbers are read, so that unpacking holds the samples.
  const Image image = ReadPackedImage(packedName);
  CheckOutputFormat(imageName, image.channels);
  WriteImage(imageName, image, ImageValue(kPlainOption) != 0, Overwrite());
}

struct Operation {
  const char* verb;
  int names;
  FILEPARAMETER records[4];
};

}  // namespace

std::span<OPTION> ImageOptions() { return gOptions; }

int ImageValue(ImageOption option) { return gOptions[option].Value; }

void PrintImageUsage() {
  const char* n = kImageProgramName;
  const char o = kOptionCharacter;
  std::printf("\n%s %s %s\n", n, kImageProgramVersion, kImageProgramDate);
  std::printf("This program cuts images into training sets and rebuilds them from codebooks.\n");
  std::printf("Usage: %s cut     [%coption] image [trainingset]\n", n, o);
  std::printf("       %s rebuild [%coption] trainingset codebook [partitioning] image\n", n, o);
  std::printf("       %s tiles   [%coption] [trainingset] codebook picture\n", n, o);
  std::printf("       %s pack    [%coption] trainingset codebook [partitioning] packedfile\n", n,
              o);
  std::printf("       %s unpack  [%coption] packedfile image\n", n, o);
  std::printf("\n  Options:\n");
  PrintOptions(ImageOptions());
}

}  // namespace talivo::image

int TalivoImageMain(int argc, char** argv) {
  using namespace talivo;
  using namespace talivo::image;
  RemoveOutputsOnSignals();
  ApplyThreadEnvironment();
  auto printVersion = [] {
    std::printf("%s %s %s\n", kImageProgramName, kImageProgramVersion, kImageProgramDate);
  };
  if (AnswerHelpOrVersion(argc, argv, PrintImageUsage, printVersion)) return 0;

  // The operation is the first argument that is no option; the rest is
  // parsed as the conversion program parses its command line.
  std::vector<char*> rest;
  std::string verb;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && verb.empty() && argv[i][0] != kOptionCharacter)
      verb = argv[i];
    else
      rest.push_back(argv[i]);
  }
  if (verb.empty()) {
    PrintImageUsage();
    EndProcess(kExitError);
  }

  std::string a, b, c, d;
  Operation operations[] = {
      {"cut", 2, {{&a, "", 0, kInputFile}, {&b, "ts", 1, kOutputFile}}},
      {"rebuild",
       4,
       {{&a, "ts", 0, kInputFile},
        {&b, "cb", 0, kInputFile},
        {&c, "pa", 1, kInputFile},
        {&d, "png", 0, kOutputFile}}},
      {"tiles",
       3,
       {{&a, "ts", 1, kInputFile}, {&b, "cb", 0, kInputFile}, {&d, "png", 0, kOutputFile}}},
      {"pack",
       4,
       {{&a, "ts", 0, kInputFile},
        {&b, "cb", 0, kInputFile},
        {&c, "pa", 1, kInputFile},
        {&d, "vqi", 0, kOutputFile}}},
      {"unpack", 2, {{&a, "vqi", 0, kInputFile}, {&d, "png", 0, kOutputFile}}},
  };
  Operation* operation = nullptr;
  for (Operation& candidate : operations)
    if (verb == candidate.verb) operation = &candidate;
  if (operation == nullptr) {
    std::printf("ERROR: Unknown operation %s\n\n", verb.c_str());
    PrintImageUsage();
    EndProcess(kExitError);
  }
  RefuseNegativeValues(static_cast<int>(rest.size()), rest.data(), ImageOptions());
  ParseCommandLine(static_cast<int>(rest.size()), rest.data(), ImageOptions(), operation->names,
                   operation->records, PrintImageUsage);
  SetThreadLimit(ImageValue(kThreadsOption));

  const std::string name = operation->verb;
  if (name == "cut")
    Cut(a, b);
  else if (name == "rebuild")
    Rebuild(a, b, c, d);
  else if (name == "tiles")
    Tiles(a, b, d);
  else if (name == "pack")
    Pack(a, b, c, d);
  else
    Unpack(a, d);
  checkmemory();
  return 0;
}
