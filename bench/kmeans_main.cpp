// Trains a codebook for the benchmarks by k-means: the code vectors start as
// training vectors spread evenly over the set, then each round moves every
// training vector to its nearest code vector and every code vector to the
// rounded centroid of its partition (empty partitions get the farthest
// vectors).
//
//   talivo_kmeans TRAININGSET CODEBOOK SIZE ROUNDS
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  using namespace talivo;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TRAININGSET CODEBOOK SIZE ROUNDS\n",
                 argc > 0 ? argv[0] : "talivo_kmeans");
    return 2;
  }
  ApplyThreadEnvironment();
  const int size = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[4]);
  CODEBOOK trainingSet;
  ReadCodebook(argv[1], trainingSet);
  if (size < 1 || size > trainingSet.CodebookSize) {
    std::fprintf(stderr, "SIZE must be 1 .. %d\n", trainingSet.CodebookSize);
    return 2;
  }
  CODEBOOK codebook;
  CreateNewCodebook(codebook, size, trainingSet);
  const int dimension = VectorDimension(trainingSet);
  for (int i = 0; i < size; ++i) {
    const long pick = (2L * i + 1) * trainingSet.CodebookSize / (2L * size);
    CopyVector(trainingSet.Book[pick].Vector, codebook.Book[i].Vector, dimension);
    codebook.Book[i].Freq = 1;
  }
  PARTITIONING partitioning;
  CreateNewPartitioning(partitioning, trainingSet, size);
  for (int round = 1; round <= rounds; ++round) {
    const long double error = GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
    GenerateOptimalCodebook(trainingSet, codebook, partitioning);
    FillEmptyPartitions(trainingSet, codebook, partitioning);
    std::fprintf(stderr, "round %d: mean squared error per element %.4Lf\n", round, error);
  }
  codebook.TotalFreq = 0;
  for (int i = 0; i < size; ++i) codebook.TotalFreq += codebook.Book[i].Freq;
  std::snprintf(codebook.Description, sizeof codebook.Description, "k-means, %d rounds", rounds);
  WriteCodebook(argv[2], codebook, 1);
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
  checkmemory();
  return 0;
}
