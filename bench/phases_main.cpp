// Where a whole run of the conversion program goes: the program's own
// sequence of library calls, each timed, in a fresh process.
//
//   talivo_phases cb-pa TRAININGSET CODEBOOK OUTPUT
//   talivo_phases pa-cb TRAININGSET PARTITIONING OUTPUT
//
// Prints one line of wall-clock milliseconds per phase.  In cb-pa the search
// is timed apart once more (FindNearestVectors, with its index build timed
// alone: the value range of both sets, then the build), so that "moves" is
// GenerateOptimalPartitioning less the search. TALIVO_THREADS applies as in the program.
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cb/search/index.h"

namespace {

using namespace talivo;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
}

// Times one phase and prints it.
template <class Step>
double Phase(const char* name, Step step) {
  const double start = Now();
  step();
  const double ms = Now() - start;
  std::printf("%s %.1f\n", name, ms);
  return ms;
}

void CodebookToPartitioning(const char* tsName, const char* cbName, const char* out) {
  CODEBOOK ts;
  CODEBOOK cb;
  PARTITIONING pa;
  const double total = Now();
  Phase("read-ts", [&] { ReadCodebook(tsName, ts); });
  Phase("read-cb", [&] { ReadCodebook(cbName, cb); });
  Phase("create", [&] { CreateNewPartitioning(pa, ts, cb.CodebookSize); });
  const double optimal = Phase("optimal", [&] { GenerateOptimalPartitioning(ts, cb, pa); });
  Phase("write", [&] { WritePartitioning(out, pa, ts, 1); });
  Phase("release", [&] {
    FreeCodebook(ts);
    FreeCodebook(cb);
    FreePartitioning(pa);
  });
  std::printf("total %.1f\n", Now() - total);
  // The search and its index apart, on the same records read again.
  ReadCodebook(tsName, ts);
  ReadCodebook(cbName, cb);
  const auto n = static_cast<std::size_t>(ts.CodebookSize);
  std::vector<int> start(n, 0);
  std::vector<int> nearest(n);
  std::vector<std::int64_t> distance(n);
  detail::ValueRange range;
  const double index =
      Phase("range", [&] { range = detail::SearchValueRange(ts, cb, ThreadLimit()); }) +
      Phase("build", [&] {
        detail::ReleaseSearchIndex(
            detail::BuildSearchIndex(ts, cb, detail::SelectedKernels(), range, ThreadLimit()));
      });
  std::printf("index %.1f\n", index);
  const double search =
      Phase("search+index", [&] { FindNearestVectors(ts, cb, start, nearest, distance); });
  std::printf("search %.1f\nmoves %.1f\n", search - index, optimal - search);
  FreeCodebook(ts);
  FreeCodebook(cb);
}

void PartitioningToCodebook(const char* tsName, const char* paName, const char* out) {
  CODEBOOK ts;
  CODEBOOK cb;
  PARTITIONING pa;
  const double total = Now();
  Phase("read-ts", [&] { ReadCodebook(tsName, ts); });
  Phase("read-pa", [&] { ReadPartitioning(paName, pa, ts); });
  Phase("centroids", [&] {
    CreateNewCodebook(cb, pa.PartitionCount, ts);
    GenerateOptimalCodebook(ts, cb, pa);
  });
  Phase("write", [&] { WriteCodebook(out, cb, 1); });
  Phase("release", [&] {
    FreeCodebook(ts);
    FreeCodebook(cb);
    FreePartitioning(pa);
  });
  std::printf("total %.1f\n", Now() - total);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "cb-pa") != 0 && std::strcmp(argv[1], "pa-cb") != 0)) {
    std::fprintf(stderr, "usage: %s cb-pa|pa-cb TRAININGSET INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  ApplyThreadEnvironment();
  if (std::strcmp(argv[1], "cb-pa") == 0)
    CodebookToPartitioning(argv[2], argv[3], argv[4]);
  else
    PartitioningToCodebook(argv[2], argv[3], argv[4]);
  checkmemory();
  return 0;
}
