// The foreign readers alone: each file read into a set and released, five
// times, with the CPU time of the process per read (the least of the five)
// and the rate of input bytes.
//
//   talivo_convert_bench FILE...      (.txt, .csv, .npy, .bvecs, .ivecs, .ts)
#include <sys/stat.h>
#include <talivo/cb.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

using namespace talivo;

void Read(const std::string& name, CODEBOOK& set) {
  if (HasExtension(name, "npy") != 0)
    ReadNpyVectors(name, set);
  else if (HasExtension(name, "bvecs") != 0)
    ReadVecsVectors(name, set, 1);
  else if (HasExtension(name, "ivecs") != 0)
    ReadVecsVectors(name, set, 4);
  else if (HasExtension(name, "ts") != 0 || HasExtension(name, "cb") != 0)
    ReadCodebook(name, set);
  else
    ReadTextVectors(name, set, TextFormatOfName(name));
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRuns = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) ErrorExit("ERROR: Cannot find the file: %s\n", argv[i]);
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
      const double begin = CpuSeconds();
      CODEBOOK set;
      Read(name, set);
      FreeCodebook(set);
      best = std::min(best, CpuSeconds() - begin);
    }
    const double megabytes = static_cast<double>(info.st_size) / 1e6;
    std::printf("%s: %.1f MB, %.3f s CPU (least of %d), %.0f MB/s\n", argv[i], megabytes, best,
                kRuns, megabytes / best);
  }
  checkmemory();
  return 0;
}
