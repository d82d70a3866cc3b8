// Writes a training set of two named vectors, reads it back and compares.
//   consumer FILE
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstdio>
#include <cstring>

// Builds a small training set in memory, writes it to the file named on the command line, reads it
// into a second CODEBOOK and compares the two. Status 0 means equal, 1 different and 2 wrong
// usage.
int main(int argc, char** argv) {
  using namespace talivo;
  if (argc != 2) return 2;
  constexpr int kVectors[2][2] = {{1, 2}, {300, 65535}};
  constexpr const char* kNames[2] = {"first", "second"};

  CODEBOOK written;
  CreateNewTrainingSet(written, 2, 2, 1, 2, 0, 0, 0, "two vectors");
  for (int i = 0; i < 2; ++i) {
    written.Book[i].Vector[0] = kVectors[i][0];
    written.Book[i].Vector[1] = kVectors[i][1];
    written.Book[i].Freq = i + 1;
    ChangeVectorName(written.Book[i], kNames[i]);
  }
  WriteCodebook(argv[1], written, 1);

  CODEBOOK read;
  ReadCodebook(argv[1], read);
  // The size is checked first, so that the loop below indexes only entries that exist. The
  // frequencies 1 and 2 add up to 3.
  bool same = read.CodebookSize == 2 && read.TotalFreq == 3 && VectorDimension(read) == 2 &&
              std::strcmp(read.Description, "two vectors") == 0;
  for (int i = 0; same && i < 2; ++i)
    same = CompareVectors(read.Book[i].Vector, written.Book[i].Vector, 2) == 0 &&
           read.Book[i].Freq == i + 1 && read.Book[i].Name != nullptr &&
           std::strcmp(read.Book[i].Name, kNames[i]) == 0;
  FreeCodebook(written);
  FreeCodebook(read);
  // Runs after both sets are freed and before the verdict, so a leak is reported even when the
  // comparison failed.
  checkmemory();
  if (!same) {
    std::printf("the training set read back differs from the one written\n");
    return 1;
  }
  std::printf("2 vectors of dimension 2 written and read back\n");
  return 0;
}
