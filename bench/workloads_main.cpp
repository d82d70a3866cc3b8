// Writes the benchmark workloads into a directory, skipping the files that
// are already there.
//
//   talivo_workloads OUTDIR
#include <talivo/memctrl.h>

#include <cstdio>

#include "workloads.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argc > 0 ? argv[0] : "talivo_workloads");
    return 2;
  }
  talivo::bench::EnsureWorkloads(argv[1]);
  talivo::checkmemory();
  return 0;
}
