// Fuzz target: one whole run of the program in a temporary directory, on a
// generated training set and a fuzzed second file.
//
// Input layout: byte 0 chooses the training set (bits 0 and 1), the name of
// the fuzzed file (bits 2 and 3: "in", "in.cb", "in.pa", "IN.TS"), whether
// an output name is given (bit 4), whether the output files exist already
// (bit 5), and the options -O (bit 6) and -Q5 (bit 7).  The rest is the
// fuzzed file.  A run that returns must have written its output, of the
// kind the direction gives.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/file_bytes.h"

int TalivoMain(int argc, char** argv);

namespace {

using talivo::testing::TrainingSetFile;

std::string TrainingSet(int choice) {
  switch (choice) {
    case 0:
      return talivo::fuzz::SmallTrainingSetBytes();
    case 1:
      return TrainingSetFile({.description = "empty"}, {});
    case 2:
      return TrainingSetFile(
          {.blockSizeX = 2, .blockSizeY = 2, .bytesPerElement = 4, .description = "wide"},
          {{{-2147483647 - 1, 2147483647, 0, -1}, 2147483647, "max"},
           {{2147483647, -2147483647 - 1, 5, 5}, 1, "min"},
           {{0, 0, 0, 0}, 0, ""},
           {{-7, 3, 1000000, -1000000}, 65535, "mid"},
           {{1, 1, 1, 1}, -3, "negative"}});
    default:
      return TrainingSetFile({.blockSizeX = 3, .bytesPerElement = 2}, {{{0, 65535, 7}, 1, ""},
                                                                       {{1, 2, 3}, 0, "zero"},
                                                                       {{65535, 0, 7}, 4, ""},
                                                                       {{1, 2, 3}, 2, "again"}});
  }
}

constexpr std::array<const char*, 4> kInputNames = {"in", "in.cb", "in.pa", "IN.TS"};

}  // namespace

void FuzzSetUp() {
  if (chdir(talivo::fuzz::WorkDir().c_str()) != 0)
    talivo::fuzz::Fail("cannot enter the work directory\n");
  talivo::fuzz::ClearWorkDir();
}

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  if (size == 0) return 0;
  const int selector = data[0];
  fz::WriteFileBytes("t.ts", TrainingSet(selector & 3));
  const std::string inputName = kInputNames[static_cast<std::size_t>((selector >> 2) & 3)];
  fz::WriteFileBytes(inputName,
                     std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const bool outputGiven = (selector & 16) != 0;
  if ((selector & 32) != 0)
    for (const char* existing : {"out", "out.pa", "out.cb", "in.pa.cb", "in.cb.pa"})
      if (!fz::FileExists(existing)) fz::WriteFileBytes(existing, "old\n");

  std::vector<std::string> arguments = {"talivo"};
  if ((selector & 64) != 0) arguments.push_back("-O");
  if ((selector & 128) != 0) arguments.push_back("-Q5");
  arguments.push_back("t");
  arguments.push_back(inputName);
  if (outputGiven) arguments.push_back("out");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::string input = inputName;
  const int type = talivo::DetermineCBFileTypeConsideringOrder(input, 23);
  const int status = TalivoMain(static_cast<int>(arguments.size()), argv.data());
  if (status != 0) fz::Fail("the run returned %d\n", status);
  // The run succeeded, so the input was found and the output written.
  std::string output = outputGiven ? "out" : "";
  if (!outputGiven) talivo::PickFileName(input, output);
  talivo::CheckFileName(output, type == talivo::kFileTypeCodebook ? "pa" : "cb");
  const std::string written = fz::ReadFileBytes(output);
  const std::string expected =
      type == talivo::kFileTypeCodebook ? "VQ PARTITIONING 2.0\n" : "VQ CODEBOOK 2.0\n";
  if (written.compare(0, expected.size(), expected) != 0)
    fz::Fail("output %s begins with %.20s\n", output.c_str(), written.c_str());
  fz::ClearWorkDir();
  return 0;
}
