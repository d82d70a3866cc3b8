// The format conversion program: reads vectors or a partitioning in one
// format and writes them in another, each format chosen by the extension of
// its name.  Every error is reported where it is found and ends the process
// before the output is in place.
#include "convert.h"

#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <cstring>
#include <string>

namespace talivo::convert {

namespace {

// Text stands for several extensions. TrainingSet and Codebook share one reader and one writer and
// differ only in the version string set on writing.
enum class Format { TrainingSet, Codebook, Partitioning, Text, Npy, Bvecs, Ivecs };

struct Extension {
  const char* name;
  Format format;
};

// The first match wins. An extension for a new format also needs a case in ReadVectors and
// WriteVectors.
constexpr Extension kExtensions[] = {
    {"ts", Format::TrainingSet}, {"cb", Format::Codebook}, {"pa", Format::Partitioning},
    {"txt", Format::Text},       {"csv", Format::Text},    {"tsv", Format::Text},
    {"dat", Format::Text},       {"npy", Format::Npy},     {"bvecs", Format::Bvecs},
    {"ivecs", Format::Ivecs},
};

// Doubles as the check of a name: it returns only for a known extension and otherwise ends the
// process.
Format FormatOfName(const std::string& name) {
  for (const Extension& extension : kExtensions)
    if (HasExtension(name, extension.name) != 0) return extension.format;
  ErrorExit("ERROR: %s: the extension names no known format.\n", name.c_str());
}

bool IsLabels(Format format) { return format == Format::Text || format == Format::Npy; }

// -P: the decimal places that numbers of text and .npy input keep, or -1
// for integral values only.
int DecimalPlaces() { return Value_(kQuantizeOption) != 0 ? Value_(kDecimalPlacesOption) : -1; }

TEXTFORMAT TextFormat(const std::string& name, bool output) {
  TEXTFORMAT format = TextFormatOfName(name);
  format.NameColumn = Value_(kNameOption) != 0;
  format.FrequencyColumn = Value_(kFrequencyOption) != 0;
  if (output)
    format.HeaderLine = Value_(kHeaderOption) != 0;
  else
    format.DecimalPlaces = DecimalPlaces();
  return format;
}

// The description of quantized input says how its integers were made, so
// that they can be read back as the numbers they stand for.
void NoteQuantization(CODEBOOK& set) {
  const int places = DecimalPlaces();
  if (places < 0) return;
  const std::string note = "times 10^" + std::to_string(places) + ", rounded";
  std::string text = note;
  if (set.Description[0] != '\0') {
    const std::size_t room = kTextFieldSize - 1 - note.size() - 3;
    text = std::string(set.Description).substr(0, room) + " (" + note + ")";
  }
  std::memcpy(set.Description, text.c_str(), text.size() + 1);
}

void ReadVectors(const std::string& name, CODEBOOK& set) {
  switch (FormatOfName(name)) {
    case Format::TrainingSet:
    case Format::Codebook:
      ReadCodebook(name, set);
      break;
    case Format::Text:
      ReadTextVectors(name, set, TextFormat(name, false));
      NoteQuantization(set);
      break;
    case Format::Npy:
      ReadNpyVectors(name, set, DecimalPlaces());
      NoteQuantization(set);
      break;
    case Format::Bvecs:
      ReadVecsVectors(name, set, 1);
      break;
    case Format::Ivecs:
      ReadVecsVectors(name, set, 4);
      break;
    case Format::Partitioning:
      ErrorExit("ERROR: %s is a partitioning; it converts only to and from labels.\n",
                name.c_str());
  }
}

// The block shape of the options: either side alone takes the other from
// the dimension; neither keeps the input's shape.
void ApplyBlockShape(CODEBOOK& set) {
  // Zero means that the side was not given. For dimension 48, a width of 12 alone gives height 4,
  // while a width of 10 does not divide 48, leaves the height 0 and is refused below.
  int width = Value_(kBlockWidthOption);
  int height = Value_(kBlockHeightOption);
  if (width == 0 && height == 0) return;
  const int dimension = VectorDimension(set);
  // Neither remainder can divide by zero: both sides being 0 has returned already, and if this
  // line leaves the width at 0, the height is not 0 and the next line is skipped.
  if (width == 0) width = dimension % height == 0 ? dimension / height : 0;
  if (height == 0) height = dimension % width == 0 ? dimension / width : 0;
  // Multiplied as long long because two large sides from the options could overflow an int. The
  // message shows the options as given, with 0 for an omitted side.
  if (width == 0 || height == 0 || static_cast<long long>(width) * height != dimension)
    ErrorExit("ERROR: Blocks of %d x %d do not hold vectors of dimension %d.\n",
              Value_(kBlockWidthOption), Value_(kBlockHeightOption), dimension);
  set.BlockSizeX = width;
  set.BlockSizeY = height;
}

void WriteVectors(const std::string& name, CODEBOOK& set, int overwrite) {
  switch (FormatOfName(name)) {
    case Format::TrainingSet:
    case Format::Codebook:
      // The set may come from any vector format, so its type is set from the output's name;
      // without this, a .ts file converted to .cb would keep the type it was read with.
      SetVerString(set.Versionstr, FormatOfName(name) == Format::TrainingSet ? kFileTypeTrainingSet
                                                                             : kFileTypeCodebook);
      set.BytesPerElement = SmallestElementWidth(set);
      WriteCodebook(name, set, overwrite);
      break;
    case Format::Text:
      WriteTextVectors(name, set, TextFormat(name, true), overwrite);
      break;
    case Format::Npy:
      // The option's number is cast directly, so its values must agree with those of NPYTYPE.
      WriteNpyVectors(name, set, static_cast<NPYTYPE>(Value_(kTypeOption)), overwrite);
      break;
    case Format::Bvecs:
      WriteVecsVectors(name, set, 1, overwrite);
      break;
    case Format::Ivecs:
      WriteVecsVectors(name, set, 4, overwrite);
      break;
    case Format::Partitioning:
      ErrorExit(
          "ERROR: %s: a partitioning is written from labels, with the training set as the "
          "third name.\n",
          name.c_str());
  }
}

void ConvertVectors(const std::string& inputName, const std::string& outputName, int overwrite) {
  FormatOfName(outputName);
  CODEBOOK set;
  ReadVectors(inputName, set);
  // Has to follow the reading, since a missing side is derived from the dimension of the vectors.
  ApplyBlockShape(set);
  WriteVectors(outputName, set, overwrite);
  FreeCodebook(set);
}

// A partitioning file holds every label; without the training set it is read
// against as many vectors of one element, which the labels never look at.
void PlaceholderTrainingSet(int vectors, CODEBOOK& set) {
  CreateNewTrainingSet(set, vectors, 1, 1, 1, 0, 0, 0, "");
  for (int v = 0; v < vectors; ++v) set.Book[v].Freq = 1;
}

void ConvertPartitioning(const std::string& inputName, const std::string& outputName,
                         const std::string& trainingSetName, int overwrite) {
  const Format input = FormatOfName(inputName);
  const Format output = FormatOfName(outputName);
  const bool fromLabels = output == Format::Partitioning && IsLabels(input);
  const bool toLabels = input == Format::Partitioning && IsLabels(output);
  if (!fromLabels && !toLabels)
    ErrorExit("ERROR: A partitioning converts only to and from labels (text or .npy).\n");
  if (trainingSetName.empty() && fromLabels)
    ErrorExit("ERROR: Converting a partitioning needs the training set as the third name.\n");
  CODEBOOK trainingSet;
  if (trainingSetName.empty())
    PlaceholderTrainingSet(ReadPartitioningVectorCount(inputName), trainingSet);
  else
    ReadVectors(trainingSetName, trainingSet);
  PARTITIONING partitioning;
  const int base = Value_(kBaseOption);
  if (fromLabels) {
    ReadLabels(inputName, partitioning, trainingSet, base);
    WritePartitioning(outputName, partitioning, trainingSet, overwrite);
  } else {
    ReadPartitioning(inputName, partitioning, trainingSet);
    WriteLabels(outputName, partitioning, base, static_cast<NPYTYPE>(Value_(kTypeOption)),
                overwrite);
  }
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
}

}  // namespace

}  // namespace talivo::convert

int ConvertMain(int argc, char** argv) {
  using namespace talivo;
  using namespace talivo::convert;
  RemoveOutputsOnSignals();
  if (AnswerHelpOrVersion(argc, argv, PrintInfo, PrintVersion)) return 0;
  std::string inputName;
  std::string outputName;
  std::string trainingSetName;
  FILEPARAMETER names[] = {
      {&inputName, "ts", 0, kInputFile},
      {&outputName, "ts", 0, kOutputFile},
      {&trainingSetName, "ts", 1, kInputFile},
  };
  RefuseNegativeValues(argc, argv, ProgramOptions());
  ParseCommandLine(argc, argv, ProgramOptions(), 3, names, PrintInfo);
  const int overwrite = Value_(kOverwriteOption);
  const bool partitioning = FormatOfName(inputName) == Format::Partitioning ||
                            FormatOfName(outputName) == Format::Partitioning;
  if (partitioning)
    ConvertPartitioning(inputName, outputName, trainingSetName, overwrite);
  else if (!trainingSetName.empty())
    ErrorExit("ERROR: A training set is named only when a partitioning is converted.\n");
  else
    ConvertVectors(inputName, outputName, overwrite);
  checkmemory();
  return 0;
}
