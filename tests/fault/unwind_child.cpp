// The library's main operations, twice, with a throwing error handler: the
// program that unwind_failure_test.cpp runs with each allocation and each
// output operation failed in turn.  Every operation that throws is reported
// as "caught <kind>: <message>"; after each pass every record is released
// and the balance of the counted blocks printed.
//
// Usage: unwind_child DIRECTORY  (which holds in.ts and in.cb)
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace talivo;

const char* KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadInput:
      return "BadInput";
    case ErrorKind::File:
      return "File";
    case ErrorKind::Memory:
      return "Memory";
  }
  return "?";
}

// One pass: read, convert both ways, train, write; stops at the first error.
void Pass(const std::string& dir, const char* suffix) {
  CODEBOOK trainingSet{}, codebook{}, centroids{}, trained{};
  PARTITIONING partitioning{}, read{}, trainedPartitioning{};
  bool haveTs = false, haveCb = false, havePa = false, haveCentroids = false, haveRead = false,
       haveTrained = false;
  try {
    ReadCodebook(dir + "/in.ts", trainingSet);
    haveTs = true;
    ReadCodebook(dir + "/in.cb", codebook);
    haveCb = true;
    CreateNewPartitioning(partitioning, trainingSet, codebook.CodebookSize);
    havePa = true;
    GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
    WritePartitioning(dir + "/out" + suffix + ".pa", partitioning, trainingSet, 1);
    ReadPartitioning(dir + "/out" + suffix + ".pa", read, trainingSet);
    haveRead = true;
    CreateNewCodebook(centroids, read.PartitionCount, trainingSet);
    haveCentroids = true;
    GenerateOptimalCodebook(trainingSet, centroids, read);
    WriteCodebook(dir + "/out" + suffix + ".cb", centroids, 1);
    TRAININGOPTIONS options = DefaultTrainingOptions();
    options.CodebookSize = 3;
    options.Trials = 10;
    TrainCodebook(trainingSet, trained, trainedPartitioning, options);
    haveTrained = true;
    WriteCodebook(dir + "/trained" + suffix + ".cb", trained, 1);
    std::printf("complete\n");
  } catch (const Error& error) {
    std::printf("caught %s: %s\n", KindName(error.Kind()), error.what());
  }
  if (haveTrained) {
    FreeCodebook(trained);
    FreePartitioning(trainedPartitioning);
  }
  if (haveCentroids) FreeCodebook(centroids);
  if (haveRead) FreePartitioning(read);
  if (havePa) FreePartitioning(partitioning);
  if (haveCb) FreeCodebook(codebook);
  if (haveTs) FreeCodebook(trainingSet);
  std::printf("outstanding %lld\n",
              static_cast<long long>(std::int64_t{_nallocated} - std::int64_t{_ndeallocated}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SetErrorHandler(ThrowError);
  Pass(argv[1], "1");
  Pass(argv[1], "2");
  return 0;
}
