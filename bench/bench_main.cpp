// Benchmarks of the whole-training-set search, of the two conversions in
// memory and of the file readers and writers, on the workloads of
// workloads.h.
//
//   talivo_bench [benchmark options] WORKLOADDIR [SCRATCHDIR]
//
// Missing workload files are made first.  SCRATCHDIR (default /dev/shm when
// it exists, else /tmp) receives the files of the reader and writer
// benchmarks in a directory of its own, removed at the end.
//
// Names: search/CASE/PATH and partitioning/CASE/PATH (PATH plain, portable,
// avx2), membership/CASE, centroids/CASE, write_ts/NAME, read_ts/NAME,
// write_pa/CASE, read_pa/CASE, membership_skew/PERCENT.  Counters: vectors_per_s; differ, the
// number of training vectors whose result is not the one in CASE.exact.npy; x_plain, the time of
// the plain path divided by the time of this path, both measured in this run (only when the plain
// benchmark of the case ran before).
#include <benchmark/benchmark.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "workloads.h"

namespace {

using namespace talivo;
using talivo::bench::CasePlan;
using talivo::bench::TrainingSetPlan;
namespace fs = std::filesystem;
// CPU time of this thread: on a shared machine it depends less on the other
// processes than the wall time does.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A case in memory: its records, the reference result and the plain times
// measured in this run.
struct Loaded {
  const CasePlan* plan = nullptr;
  CODEBOOK* trainingSet = nullptr;
  CODEBOOK codebook{};
  std::vector<int> exactNearest;
  std::vector<std::int64_t> exactDistance;
  double plainSearchSeconds = 0;
  double plainPartitioningSeconds = 0;
};

struct PathName {
  SearchPath path;
  const char* name;
};
constexpr PathName kPaths[] = {{SearchPath::Plain, "plain"},
                               {SearchPath::Portable, "portable"},
                               {SearchPath::Avx2, "avx2"},
                               {SearchPath::Avx512, "avx512"}};

const char* NameOf(SearchPath path) {
  for (const PathName& p : kPaths)
    if (p.path == path) return p.name;
  return "automatic";
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "talivo_bench: %s\n", what.c_str());
  std::exit(2);
}

// The reference of CASE.exact.npy: an int64 matrix of n rows (nearest, distance).
void ReadExact(const std::string& path, std::size_t n, Loaded& loaded) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Fail("cannot read " + path);
  unsigned char prefix[10];
  if (std::fread(prefix, 1, 10, file) != 10) Fail("short file " + path);
  const long headerLength = prefix[8] | (prefix[9] << 8);
  std::fseek(file, 10 + headerLength, SEEK_SET);
  std::vector<std::int64_t> rows(2 * n);
  if (std::fread(rows.data(), sizeof(std::int64_t), rows.size(), file) != rows.size())
    Fail("short file " + path);
  std::fclose(file);
  loaded.exactNearest.resize(n);
  loaded.exactDistance.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    loaded.exactNearest[i] = static_cast<int>(rows[2 * i]);
    loaded.exactDistance[i] = rows[2 * i + 1];
  }
}

std::int64_t FileBytes(const std::string& path) {
  return static_cast<std::int64_t>(fs::file_size(path));
}

void SetCounters(benchmark::State& state, const Loaded& c, double perRun, double plainPerRun,
                 std::int64_t differ) {
  const double vectors = static_cast<double>(c.trainingSet->CodebookSize);
  state.counters["vectors_per_s"] = benchmark::Counter(
      vectors * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["differ"] = static_cast<double>(differ);
  if (plainPerRun > 0) state.counters["x_plain"] = plainPerRun / perRun;
}

void Search(benchmark::State& state, Loaded* c, SearchPath path) {
  if (!SelectSearchPath(path)) {
    state.SkipWithError("path not available on this machine");
    return;
  }
  const std::size_t n = static_cast<std::size_t>(c->trainingSet->CodebookSize);
  const std::vector<int> start(n, 0);
  std::vector<int> nearest(n);
  std::vector<std::int64_t> distance(n);
  double total = 0;
  for (auto _ : state) {
    const double began = ThreadSeconds();
    FindNearestVectors(*c->trainingSet, c->codebook, start, nearest, distance);
    benchmark::ClobberMemory();
    total += ThreadSeconds() - began;
  }
  const double perRun = total / static_cast<double>(state.iterations());
  std::int64_t differ = 0;
  for (std::size_t i = 0; i < n; ++i)
    differ += nearest[i] != c->exactNearest[i] || distance[i] != c->exactDistance[i];
  if (path == SearchPath::Plain) c->plainSearchSeconds = perRun;
  SetCounters(state, *c, perRun, path == SearchPath::Plain ? 0 : c->plainSearchSeconds, differ);
  SelectSearchPath(SearchPath::Automatic);
}

// The codebook-to-partitioning conversion in memory: a fresh partitioning
// with every vector in partition 0 (not timed), then the partitioning step.
void Partitioning(benchmark::State& state, Loaded* c, SearchPath path) {
  if (!SelectSearchPath(path)) {
    state.SkipWithError("path not available on this machine");
    return;
  }
  const CODEBOOK& ts = *c->trainingSet;
  double total = 0;
  long double error = 0;
  std::int64_t differ = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PARTITIONING partitioning;
    CreateNewPartitioning(partitioning, ts, c->codebook.CodebookSize);
    state.ResumeTiming();
    const double began = ThreadSeconds();
    error = GenerateOptimalPartitioning(ts, c->codebook, partitioning);
    total += ThreadSeconds() - began;
    state.PauseTiming();
    differ = 0;
    for (int i = 0; i < ts.CodebookSize; ++i)
      differ += partitioning.Map[i] != c->exactNearest[static_cast<std::size_t>(i)];
    FreePartitioning(partitioning);
    state.ResumeTiming();
  }
  const double perRun = total / static_cast<double>(state.iterations());
  if (path == SearchPath::Plain) c->plainPartitioningSeconds = perRun;
  SetCounters(state, *c, perRun, path == SearchPath::Plain ? 0 : c->plainPartitioningSeconds,
              differ);
  state.counters["mse"] = static_cast<double>(error);
  SelectSearchPath(SearchPath::Automatic);
}

// The partitioning of the reference result, built as the partitioning reader
// builds it: every vector in partition 0, then moved to its partition.
void BuildPartitioning(const Loaded& c, PARTITIONING& partitioning) {
  CreateNewPartitioning(partitioning, *c.trainingSet, c.codebook.CodebookSize);
  for (int i = 0; i < c.trainingSet->CodebookSize; ++i)
    ChangePartition(*c.trainingSet, partitioning, c.exactNearest[static_cast<std::size_t>(i)], i);
}

// The membership part of the partitioning-to-codebook conversion: the lists
// and running sums of every partition.
void Membership(benchmark::State& state, Loaded* c) {
  for (auto _ : state) {
    PARTITIONING partitioning;
    BuildPartitioning(*c, partitioning);
    state.PauseTiming();
    FreePartitioning(partitioning);
    state.ResumeTiming();
  }
  SetCounters(state, *c, 1, 0, 0);
}

// The centroid part of the partitioning-to-codebook conversion: a cleared
// codebook of one entry per partition and the centroid step.
void Centroids(benchmark::State& state, Loaded* c) {
  PARTITIONING partitioning;
  BuildPartitioning(*c, partitioning);
  const int dimension = VectorDimension(*c->trainingSet);
  for (auto _ : state) {
    CODEBOOK codebook;
    CreateNewCodebook(codebook, partitioning.PartitionCount, *c->trainingSet);
    for (int i = 0; i < codebook.CodebookSize; ++i) {
      for (int k = 0; k < dimension; ++k) codebook.Book[i].Vector[k] = 0;
      codebook.Book[i].Freq = 0;
    }
    GenerateOptimalCodebook(*c->trainingSet, codebook, partitioning);
    benchmark::ClobberMemory();
    FreeCodebook(codebook);
  }
  FreePartitioning(partitioning);
}

// Membership lists when a share of the vectors stays in partition 0, where
// every vector starts: the partitions of a one-element training set of
// kSkewVectors vectors, `percent` of them in partition 0 and the others
// spread over 255 more.  Shows how the cost of moving vectors out of a list
// grows with the members that stay before them.
constexpr int kSkewVectors = 100000;

void MembershipSkew(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  CODEBOOK ts;
  CreateNewTrainingSet(ts, kSkewVectors, 1, 1, 1, 0, 0, 0, "");
  for (int i = 0; i < kSkewVectors; ++i) {
    ts.Book[i].Vector[0] = i % 256;
    ts.Book[i].Freq = 1;
  }
  ts.TotalFreq = kSkewVectors;
  for (auto _ : state) {
    PARTITIONING partitioning;
    CreateNewPartitioning(partitioning, ts, 256);
    for (int i = 0; i < kSkewVectors; ++i)
      ChangePartition(ts, partitioning, i % 100 < percent ? 0 : 1 + i % 255, i);
    state.PauseTiming();
    FreePartitioning(partitioning);
    state.ResumeTiming();
  }
  state.counters["vectors_per_s"] = benchmark::Counter(
      static_cast<double>(kSkewVectors) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  FreeCodebook(ts);
}

void WriteTrainingSet(benchmark::State& state, CODEBOOK* ts, std::string path) {
  for (auto _ : state) WriteCodebook(path, *ts, 1);
  state.SetBytesProcessed(FileBytes(path) * state.iterations());
}

void ReadTrainingSet(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    CODEBOOK ts;
    ReadCodebook(path, ts);
    state.PauseTiming();
    FreeCodebook(ts);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(FileBytes(path) * state.iterations());
}

void WritePartitioningFile(benchmark::State& state, Loaded* c, std::string path) {
  PARTITIONING partitioning;
  BuildPartitioning(*c, partitioning);
  for (auto _ : state) WritePartitioning(path, partitioning, *c->trainingSet, 1);
  FreePartitioning(partitioning);
  state.SetBytesProcessed(FileBytes(path) * state.iterations());
}

void ReadPartitioningFile(benchmark::State& state, Loaded* c, std::string path) {
  if (!fs::exists(path)) {
    state.SkipWithError("no partitioning file: run write_pa first");
    return;
  }
  for (auto _ : state) {
    PARTITIONING partitioning;
    ReadPartitioning(path, partitioning, *c->trainingSet);
    state.PauseTiming();
    FreePartitioning(partitioning);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(FileBytes(path) * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s [benchmark options] WORKLOADDIR [SCRATCHDIR]\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const std::string scratchBase =
      argc == 3 ? argv[2] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const fs::path scratch =
      fs::path(scratchBase) / ("talivo-bench-" + std::to_string(static_cast<long>(getpid())));
  fs::create_directories(scratch);

  bench::EnsureWorkloads(directory);
  // The times are CPU times of this thread: the searches stay on it
  // (bench/photo_bench.cpp measures the threads).
  SetThreadLimit(1);

  std::map<std::string, CODEBOOK> trainingSets;
  std::deque<Loaded> cases;
  for (const CasePlan& plan : bench::Cases()) {
    const TrainingSetPlan& tsPlan = bench::TrainingSetOf(plan);
    auto [slot, fresh] = trainingSets.try_emplace(tsPlan.name);
    if (fresh) ReadCodebook(bench::TrainingSetPath(directory, tsPlan), slot->second);
    Loaded& c = cases.emplace_back();
    c.plan = &plan;
    c.trainingSet = &slot->second;
    ReadCodebook(bench::CodebookPath(directory, plan), c.codebook);
    ReadExact((fs::path(directory) / (std::string(plan.name) + ".exact.npy")).string(),
              static_cast<std::size_t>(c.trainingSet->CodebookSize), c);
  }

  SelectSearchPath(SearchPath::Automatic);
  benchmark::AddCustomContext("talivo_automatic_path", NameOf(SelectedSearchPath()));
  benchmark::AddCustomContext("talivo_avx2_available",
                              SearchPathAvailable(SearchPath::Avx2) ? "yes" : "no");
  benchmark::AddCustomContext("talivo_avx512_available",
                              SearchPathAvailable(SearchPath::Avx512) ? "yes" : "no");
  benchmark::AddCustomContext("talivo_workloads", directory);

  for (Loaded& c : cases) {
    const std::string name = c.plan->name;
    for (const PathName& p : kPaths) {
      if (!SearchPathAvailable(p.path)) continue;
      auto* b = benchmark::RegisterBenchmark(("search/" + name + "/" + p.name).c_str(), Search, &c,
                                             p.path);
      b->Unit(benchmark::kMillisecond);
      if (p.path == SearchPath::Plain) b->Iterations(1);
    }
    for (const PathName& p : kPaths) {
      if (!SearchPathAvailable(p.path)) continue;
      auto* b = benchmark::RegisterBenchmark(("partitioning/" + name + "/" + p.name).c_str(),
                                             Partitioning, &c, p.path);
      b->Unit(benchmark::kMillisecond);
      if (p.path == SearchPath::Plain) b->Iterations(1);
    }
    benchmark::RegisterBenchmark(("membership/" + name).c_str(), Membership, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("centroids/" + name).c_str(), Centroids, &c)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("membership_skew", MembershipSkew)
      ->Arg(0)
      ->Arg(1)
      ->Arg(10)
      ->Arg(50)
      ->Unit(benchmark::kMillisecond);
  for (auto& [name, ts] : trainingSets) {
    const std::string path = (scratch / (name + ".ts")).string();
    benchmark::RegisterBenchmark(("write_ts/" + name).c_str(), WriteTrainingSet, &ts, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read_ts/" + name).c_str(), ReadTrainingSet, path)
        ->Unit(benchmark::kMillisecond);
  }
  // One partitioning file per training set: its size depends on the
  // number of vectors and of partitions only.
  for (const std::string wanted : {"image16-1024", "gauss8-1024", "gauss64-1024"}) {
    for (Loaded& c : cases) {
      if (wanted != c.plan->name) continue;
      const std::string path = (scratch / (wanted + ".pa")).string();
      benchmark::RegisterBenchmark(("write_pa/" + wanted).c_str(), WritePartitioningFile, &c, path)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("read_pa/" + wanted).c_str(), ReadPartitioningFile, &c, path)
          ->Unit(benchmark::kMillisecond);
    }
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fs::remove_all(scratch);
  for (Loaded& c : cases) FreeCodebook(c.codebook);
  for (auto& [name, ts] : trainingSets) FreeCodebook(ts);
  checkmemory();
  return 0;
}
