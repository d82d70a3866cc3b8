// Fuzz target: command-line parsing with the converter's three names.
//
// The input is split at NUL bytes into the arguments (argv[0] is the
// program name).  When the parser returns, the names must be assigned as
// documented: the arguments that do not begin with '-', in order, the
// training-set name completed with "ts", the output name empty when only
// two were given, and never equal to the training-set name.
#include <talivo/file.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "talivo.h"

void FuzzSetUp() {}

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talivo;
  constexpr std::size_t kMostArguments = 64;
  std::vector<std::string> arguments = {"talivo"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < kMostArguments; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (arguments.size() < kMostArguments && (!current.empty() || size == 0))
    arguments.push_back(current);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::string trainingSetName;
  std::string inputName;
  std::string outputName;
  FILEPARAMETER names[] = {
      {&trainingSetName, "ts", 0, kInputFile},
      {&inputName, "", 0, kNotCompared},
      {&outputName, "", 1, kOutputFile},
  };
  const int count = ParseParameters(static_cast<int>(arguments.size()), argv.data(), 3, names);
  // The names as the parser must have assigned them: every argument that
  // does not begin with '-' is a name, in order.
  std::vector<std::string> given;
  for (std::size_t k = 1; k < arguments.size(); ++k)
    if (arguments[k].empty() || arguments[k][0] != '-') given.push_back(arguments[k]);
  if (count != static_cast<int>(given.size()) || count < 2 || count > 3)
    fuzz::Fail("ParseParameters returned %d names for %zu\n", count, given.size());
  std::string expectedTrainingSet = given[0];
  CheckFileName(expectedTrainingSet, "ts");
  if (trainingSetName != expectedTrainingSet) fuzz::Fail("training-set name differs\n");
  if (inputName != given[1]) fuzz::Fail("input name differs\n");
  if (outputName != (count == 3 ? given[2] : std::string())) fuzz::Fail("output name differs\n");
  if (!outputName.empty() && EqualFileNames(trainingSetName, outputName))
    fuzz::Fail("equal names accepted\n");
  const int quiet = Value_(kQuietLevelOption);
  if (quiet < Min_(kQuietLevelOption) || quiet > Max_(kQuietLevelOption))
    fuzz::Fail("quiet level %d out of range\n", quiet);
  const int overwrite = Value_(kOverwriteOption);
  if (overwrite != 0 && overwrite != 1) fuzz::Fail("overwrite %d\n", overwrite);
  PrintSelectedOptions();
  return 0;
}
