// The training program: reads a training set, trains a codebook with the
// library's training and writes the codebook and, when named, the
// partitioning of the training set by it.  Every error is reported where it
// is found and ends the process.
#include "train.h"

#include <sys/stat.h>
#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cluster/processes.h"

namespace talivo::train {

namespace {

// What the report of the training prints, by quiet level: 1 the final
// summary, 2 and above a line per phase or iteration and, on a terminal, a
// progress line of the swap trials that is overwritten in place.
struct Reporter {
  int quiet;
  bool terminal;
  int vectors;
  std::chrono::steady_clock::time_point begin;
  std::chrono::steady_clock::time_point lastProgress;
  bool progressShown;
};

double Seconds(const Reporter& reporter) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - reporter.begin).count();
}

void ClearProgress(Reporter& reporter) {
  if (!reporter.progressShown) return;
  std::printf("\r%-72s\r", "");
  reporter.progressShown = false;
}

void ReportProgress(const TRAININGPROGRESS& progress, void* context) {
  Reporter& reporter = *static_cast<Reporter*>(context);
  const double error = static_cast<double>(progress.Error);
  if (progress.Phase == kPhaseDone) {
    if (reporter.quiet >= 1)
      std::printf("Trained on %d vectors: MSE %.4f per element, %.2f s\n", reporter.vectors, error,
                  Seconds(reporter));
    return;
  }
  if (reporter.quiet < 2) return;
  switch (progress.Phase) {
    case kPhaseSeeding:
      std::printf("Seeding: MSE %.4f, %.2f s\n", error, Seconds(reporter));
      break;
    case kPhaseKMeans:
      // Rounding the fixed point's code vectors raises the error; the line
      // says so, lest it be read as the training getting worse.
      std::printf("%s iteration %d: MSE %.4f, %d moved, %.2f s\n",
                  progress.Rounded != 0 ? "Rounded to integers, k-means" : "K-means", progress.Step,
                  error, progress.Moved, Seconds(reporter));
      break;
    case kPhaseSwap:
      if (progress.Step == progress.Steps) {
        ClearProgress(reporter);
        std::printf("Random swap: %d trials, %d kept, MSE %.4f, %.2f s\n", progress.Steps,
                    progress.Kept, error, Seconds(reporter));
      } else if (reporter.terminal) {
        const auto now = std::chrono::steady_clock::now();
        if (now - reporter.lastProgress < std::chrono::milliseconds(200)) return;
        reporter.lastProgress = now;
        std::printf("\rRandom swap trial %d of %d: %d kept, MSE %.4f, %.2f s", progress.Step,
                    progress.Steps, progress.Kept, error, Seconds(reporter));
        reporter.progressShown = true;
      }
      break;
    default:
      break;
  }
  std::fflush(stdout);
}

// An output that exists, readable or not, is refused before the training,
// not after it, with the message the writer would give.
void RefuseExistingOutput(const std::string& name, int overwrite) {
  struct stat info {};
  if (!name.empty() && overwrite == 0 && (::stat(name.c_str(), &info) == 0 || ExistFile(name) != 0))
    ErrorExit("ERROR: File already exists: %s\n", name.c_str());
}

}  // namespace

void RefuseStartAsOutput(const std::string& startName, const std::string& codebookName,
                         const std::string& partitioningName) {
  if (startName.empty()) return;
  for (const std::string* output : {&codebookName, &partitioningName}) {
    if (output->empty()) continue;
    if (EqualFileNames(startName, *output) != 0)
      ErrorExit("ERROR: Input and output filenames should be %s", "different.\n");
    RefuseSameFile(startName, *output);
  }
}

std::string TakeStartOption(int& argc, char** argv) {
  std::string name;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == kOptionCharacter && UpperAscii(argument[1]) == 'C') {
      if (argument[2] != '\0')
        name = argument + 2;
      else if (i + 1 < argc)
        name = argv[++i];
      else
        ErrorExit("ERROR: The option -C needs the name of a codebook.\n");
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!name.empty()) CheckFileName(name, "cb");
  return name;
}

}  // namespace talivo::train

int TrainMain(int argc, char** argv) {
  using namespace talivo;
  using namespace talivo::train;
  RemoveOutputsOnSignals();
  if (AnswerHelpOrVersion(argc, argv, PrintInfo, PrintVersion)) return 0;
  std::string startName;
  std::string trainingSetName;
  std::string codebookName;
  std::string partitioningName;
  FILEPARAMETER names[] = {
      {&trainingSetName, "ts", 0, kInputFile},
      {&codebookName, "cb", 0, kOutputFile},
      {&partitioningName, "pa", 1, kOutputFile},
  };
  int overwrite = 0;
  {
    const SameErrorEverywhere alike;
    ApplyThreadEnvironment();
    startName = TakeStartOption(argc, argv);
    RefuseNegativeValues(argc, argv, ProgramOptions());
    ParseCommandLine(argc, argv, ProgramOptions(), 3, names, PrintInfo);
    RefuseStartAsOutput(startName, codebookName, partitioningName);
    SetThreadLimit(Value_(kThreadsOption));
    overwrite = Value_(kOverwriteOption);
    RefuseExistingOutput(codebookName, overwrite);
    RefuseExistingOutput(partitioningName, overwrite);
  }

  // Run on several processes, each holds its share of the training set and
  // the whole start codebook.
  CODEBOOK trainingSet;
  CODEBOOK codebook;
  PARTITIONING partitioning;
  CODEBOOK start;
  ReadTrainingSetShare(trainingSetName, trainingSet);
  if (!startName.empty()) {
    const SameErrorEverywhere alike;
    ReadCodebook(startName, start);
    if (start.CodebookSize == 0)
      ErrorExit("ERROR: The codebook %s has no code vectors.\n", startName.c_str());
  }

  // A launcher may give the processes a terminal of its own whatever its
  // own output is, so a run on processes writes no progress line.
  Reporter reporter{Value_(kQuietLevelOption),
                    isatty(STDOUT_FILENO) == 1 && GetCommunicator() == nullptr,
                    cluster::WholeCount(trainingSet),
                    std::chrono::steady_clock::now(),
                    {},
                    false};
  TRAININGOPTIONS options = DefaultTrainingOptions();
  options.CodebookSize = Value_(kCodeVectorsOption);
  options.Seed = static_cast<std::uint64_t>(Value_(kSeedOption));
  options.Method = Value_(kMethodOption) == 0 ? kTrainKMeans : kTrainRandomSwap;
  options.Trials = Value_(kIterationsOption);
  options.Report = ReportProgress;
  options.Context = &reporter;
  if (!startName.empty()) {
    options.Start = &start;
    options.CodebookSize = start.CodebookSize;
  }
  TrainCodebook(trainingSet, codebook, partitioning, options);

  // The codebook and its partitioning replace the old pair together, or not at all.
  HoldOutputs();
  if (cluster::FirstProcess()) WriteCodebook(codebookName, codebook, overwrite);
  if (!partitioningName.empty())
    WritePartitioningShare(partitioningName, partitioning, trainingSet, overwrite);
  PutHeldOutputsInPlace();

  FreeCodebook(trainingSet);
  if (!startName.empty()) FreeCodebook(start);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  checkmemory();
  return 0;
}
