// The program entry: one conversion per run.
//
// Given a training set and a codebook, every training vector goes to its
// nearest code vector and the partitioning is written; given a training set
// and a partitioning, every partition becomes its rounded centroid and the
// codebook is written.  Every error is reported where it is found and ends the
// process; a successful run prints nothing of its own.
#include "talivo.h"

#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <string>

#include "cluster/processes.h"

namespace talivo {

namespace {

// The input is tried under its name, then with "cb" and then with "pa" added.
constexpr int kInputSearchOrder = 23;

// The search takes its dimension from the codebook and reads every code
// vector it compares, so a codebook of another dimension, or one without an
// eligible code vector (which would leave every training vector in no
// partition), is refused before the search starts.
void RefuseUnfitCodebook(const CODEBOOK& codebook, const CODEBOOK& trainingSet, int vectors) {
  if (VectorDimension(codebook) != VectorDimension(trainingSet))
    ErrorExit(
        "ERROR: The dimension of the codebook (%d x %d) differs from that of the training set "
        "(%d x %d).\n",
        codebook.BlockSizeX, codebook.BlockSizeY, trainingSet.BlockSizeX, trainingSet.BlockSizeY);
  if (vectors == 0) return;
  if (codebook.CodebookSize == 0) ErrorExit("ERROR: The codebook has no code vectors.\n");
  for (int i = 0; i < codebook.CodebookSize; ++i)
    if (codebook.Book[i].Freq >= 1) return;
  ErrorExit("ERROR: The codebook has no code vector with a frequency of 1 or more.\n");
}

void CodebookToPartitioning(const std::string& inputName, const std::string& outputName,
                            const CODEBOOK& trainingSet, CODEBOOK& codebook,
                            PARTITIONING& partitioning, int overwrite) {
  const int vectors = cluster::WholeCount(trainingSet);
  {
    const SameErrorEverywhere alike;
    ReadCodebook(inputName, codebook);
    RefuseUnfitCodebook(codebook, trainingSet, vectors);
  }
  CreateNewPartitioning(partitioning, trainingSet, codebook.CodebookSize);
  GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
  WritePartitioningShare(outputName, partitioning, trainingSet, overwrite);
}

void PartitioningToCodebook(const std::string& inputName, const std::string& outputName,
                            const CODEBOOK& trainingSet, CODEBOOK& codebook,
                            PARTITIONING& partitioning, int overwrite) {
  ReadPartitioningShare(inputName, partitioning, trainingSet);
  SumPartitionTotals(partitioning);
  CreateNewCodebook(codebook, partitioning.PartitionCount, trainingSet);
  EmptyCodebook(codebook);
  GenerateOptimalCodebook(trainingSet, codebook, partitioning);
  if (cluster::FirstProcess()) WriteCodebook(outputName, codebook, overwrite);
}

}  // namespace

int AddExtensions(std::string& inputName, std::string& outputName) {
  const std::string givenName = inputName;
  const int inputType = DetermineCBFileTypeConsideringOrder(inputName, kInputSearchOrder);
  if (inputType == kFileTypeNone) ErrorExit("ERROR: input file %s not found\n", givenName.c_str());
  if (outputName.empty()) PickFileName(inputName, outputName);
  const bool codebookOutput = inputType != kFileTypeCodebook;
  CheckFileName(outputName, codebookOutput ? "cb" : "pa");
  return codebookOutput ? 1 : 0;
}

void EmptyCodebook(CODEBOOK& codebook) {
  const int dimension = VectorDimension(codebook);
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    BOOKNODE& entry = codebook.Book[i];
    for (int k = 0; k < dimension; ++k) entry.Vector[k] = 0;
    entry.Freq = 0;
  }
}

}  // namespace talivo

int TalivoMain(int argc, char** argv) {
  using namespace talivo;
  RemoveOutputsOnSignals();
  ApplyThreadEnvironment();
  std::string trainingSetName;
  std::string inputName;
  std::string outputName;
  FILEPARAMETER names[] = {
      {&trainingSetName, "ts", 0, kInputFile},
      {&inputName, "", 0, kNotCompared},
      {&outputName, "", 1, kOutputFile},
  };
  bool codebookOutput = false;
  {
    const SameErrorEverywhere alike;
    ParseParameters(argc, argv, 3, names);
    codebookOutput = AddExtensions(inputName, outputName) == 1;
    // The names are complete only now.  Without -O an existing output is
    // refused when it is opened ("File already exists"), so only a
    // replacement can lose an input.
    if (Value_(kOverwriteOption) != 0) {
      RefuseSameFile(trainingSetName, outputName);
      RefuseSameFile(inputName, outputName);
    }
  }

  // Run on several processes, each holds its share of the training set.
  CODEBOOK trainingSet;
  CODEBOOK codebook;
  PARTITIONING partitioning;
  ReadTrainingSetShare(trainingSetName, trainingSet);
  const int overwrite = Value_(kOverwriteOption);
  if (codebookOutput)
    PartitioningToCodebook(inputName, outputName, trainingSet, codebook, partitioning, overwrite);
  else
    CodebookToPartitioning(inputName, outputName, trainingSet, codebook, partitioning, overwrite);

  FreeCodebook(trainingSet);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  checkmemory();
  return 0;
}
