// The programs under mpirun: on 1 to 4 processes and at several thread
// counts, talivo in both directions and talivo-train write the bytes of the
// plain single-process program; bad inputs end the run with the plain
// program's one message, status 255 and no file left, and so does a process
// that fails or is killed alone, also the first one while it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/random.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::kError;
using testing::ReadBytes;
using testing::SetEntry;
using testing::SetHeader;
using testing::TempDir;

using Environment = std::vector<std::pair<std::string, std::string>>;
using Command = std::vector<std::string>;

// Runs the command in the directory with the extra environment.  Open MPI
// may run as root here, on shared memory and loopback only, with more
// processes than cores.
ChildResult RunCommand(const std::string& directory, const Command& command,
                       const Environment& environment = {}) {
  return testing::RunInChild([&] {
    const Environment mpi = {
        {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
        {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
        {"OMPI_MCA_btl", "self,vader"},
        {"OMPI_MCA_rmaps_base_oversubscribe", "1"},
        {"TALIVO_TEST_PARALLEL_WORK", "0"},
        // The sanitizer builds: Open MPI's own blocks
        // are no leaks of the programs.  Its components
        // stay loaded, so that the suppressions see them.
        {"OMPI_MCA_mca_base_component_disable_dlclose", "1"},
        {"PMIX_MCA_mca_base_component_disable_dlclose", "1"},
        {"LSAN_OPTIONS",
         "fast_unwind_on_malloc=0:print_suppressions=0:suppressions=" TALIVO_MPI_LEAKS}};
    for (const Environment* variables : {&mpi, &environment})
      for (const auto& [name, value] : *variables) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  });
}

Command Plus(Command command, const Command& more) {
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

// The program on n processes.
Command OnProcesses(int n, const std::string& program, const Command& arguments) {
  return Plus({TALIVO_MPIEXEC, "-n", std::to_string(n), "--oversubscribe", program}, arguments);
}

// The program on three processes, the one of rank `odd` with the extra
// environment variable.
Command OneDiffers(int odd, const std::string& variable, const std::string& program,
                   const Command& arguments) {
  Command command = {TALIVO_MPIEXEC, "--oversubscribe"};
  for (int rank = 0; rank < 3; ++rank) {
    if (rank > 0) command.push_back(":");
    command = Plus(command, {"-n", "1"});
    if (rank == odd) command = Plus(command, {"-x", variable});
    command = Plus(command, Plus({program}, arguments));
  }
  return command;
}

Environment Threads(int threads) { return {{"TALIVO_THREADS", std::to_string(threads)}}; }

// ---- Fixtures: 2 x 2 vectors in a few kinds of files ----

std::vector<int> RandomVector(testing::Random& random, int largest) {
  std::vector<int> vector(4);
  for (int& element : vector) element = static_cast<int>(random.Between(0, largest));
  return vector;
}

// n entries, every third without a name, the others with names of 1 to 40
// characters, frequencies 0, 1, 2 and 7.
std::vector<SetEntry> NamedEntries(int n, std::uint64_t seed) {
  testing::Random random(seed);
  std::vector<SetEntry> entries;
  for (int i = 0; i < n; ++i) {
    const int freqs[] = {0, 1, 2, 7};
    std::string name;
    if (i % 3 != 0) name = "v" + std::to_string(i) + std::string(random.Between(0, 39), 'x');
    entries.push_back({RandomVector(random, 255), freqs[random.Between(0, 3)], name});
  }
  return entries;
}

std::vector<SetEntry> NamelessEntries(int n, std::uint64_t seed, int largest) {
  testing::Random random(seed);
  std::vector<SetEntry> entries;
  for (int i = 0; i < n; ++i)
    entries.push_back({RandomVector(random, largest), static_cast<int>(random.Between(0, 3)), ""});
  return entries;
}

const SetHeader kShape{.blockSizeX = 2, .blockSizeY = 2};

// Names, and a TotalFreq in the header that the entries do not give (its
// warning is printed once).
std::string NamedSet(int n) {
  SetHeader header = kShape;
  header.totalFreq = 12345;
  header.description = "named";
  return testing::TrainingSetFile(header, NamedEntries(n, 7));
}

// No names: entries of one size, two bytes per element.
std::string NamelessSet(int n) {
  SetHeader header = kShape;
  header.bytesPerElement = 2;
  return testing::TrainingSetFile(header, NamelessEntries(n, 8, 1000));
}

// A version 1 training set: one byte per element, a two-byte little-endian
// frequency.
std::string OldSet(int n) {
  std::string bytes =
      "VQ TRAINING SET 1.0\n2\n2\n" + std::to_string(n) + "\n0\n0\n0\n0\n0\n" + "-----\n";
  for (const SetEntry& entry : NamelessEntries(n, 9, 255)) {
    for (const int element : entry.vector) bytes += static_cast<char>(element);
    bytes += static_cast<char>(entry.freq);
    bytes += '\0';
  }
  return bytes;
}

std::string Codebook() {
  testing::Random random(3);
  std::vector<SetEntry> entries;
  for (int i = 0; i < 8; ++i) entries.push_back({RandomVector(random, 255), 1, ""});
  return testing::CodebookFile(kShape, entries);
}

// ---- talivo in both directions ----

// The files are made when the case runs, not for every case of the program.
struct SetCase {
  const char* name;
  std::string (*trainingSet)();
  std::string (*codebook)() = Codebook;
};

// Entries wider than the readers' windows, which are read one by one: a
// megabyte and more of elements each.
const SetHeader kWide{.blockSizeX = 1100, .blockSizeY = 1000};

std::vector<SetEntry> WideEntries(int n, std::uint64_t seed, bool names) {
  testing::Random random(seed);
  std::vector<SetEntry> entries;
  for (int i = 0; i < n; ++i) {
    SetEntry entry{std::vector<int>(1100 * 1000), static_cast<int>(random.Between(0, 2)), ""};
    for (int& element : entry.vector) element = static_cast<int>(random.Between(0, 255));
    if (names && i % 2 == 1) entry.name = "wide" + std::to_string(i);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string WideSet(int n, bool names) {
  return testing::TrainingSetFile(kWide, WideEntries(n, names ? 11 : 12, names));
}

std::string WideCodebook() {
  std::vector<SetEntry> entries = WideEntries(3, 13, false);
  for (SetEntry& entry : entries) entry.freq = 1;
  return testing::CodebookFile(kWide, entries);
}

class Conversion : public ::testing::TestWithParam<SetCase> {};

TEST_P(Conversion, EveryProcessCountAndThreadCountWritesThePlainBytes) {
  const TempDir dir;
  testing::WriteBytes(dir / "t.ts", GetParam().trainingSet());
  testing::WriteBytes(dir / "c.cb", GetParam().codebook());
  const ChildResult toPartitioning =
      RunCommand(dir.path(), {TALIVO_PROGRAM, "t", "c.cb", "plain.pa"}, Threads(1));
  ASSERT_EQ(toPartitioning.status, 0) << toPartitioning.out;
  const ChildResult toCodebook =
      RunCommand(dir.path(), {TALIVO_PROGRAM, "t", "plain.pa", "plain.cb"}, Threads(3));
  ASSERT_EQ(toCodebook.status, 0) << toCodebook.out;
  const std::string partitioning = ReadBytes(dir / "plain.pa");
  const std::string codebook = ReadBytes(dir / "plain.cb");
  // The plain bytes came from one and from three threads; the runs on
  // processes take turns.
  for (int n = 1; n <= 4; ++n) {
    const int threads = n % 2 == 1 ? 3 : 1;
    SCOPED_TRACE("processes " + std::to_string(n) + ", threads " + std::to_string(threads));
    const ChildResult pa =
        RunCommand(dir.path(), OnProcesses(n, TALIVO_PROGRAM, {"-O", "t", "c.cb", "mpi.pa"}),
                   Threads(threads));
    EXPECT_EQ(pa.status, 0) << pa.err;
    EXPECT_EQ(pa.out, toPartitioning.out);
    EXPECT_EQ(pa.err, "");
    EXPECT_EQ(ReadBytes(dir / "mpi.pa"), partitioning);
    const ChildResult cb =
        RunCommand(dir.path(), OnProcesses(n, TALIVO_PROGRAM, {"-O", "t", "plain.pa", "mpi.cb"}),
                   Threads(threads));
    EXPECT_EQ(cb.status, 0) << cb.err;
    EXPECT_EQ(cb.out, toCodebook.out);
    EXPECT_EQ(ReadBytes(dir / "mpi.cb"), codebook);
  }
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"c.cb", "mpi.cb", "mpi.pa", "plain.cb", "plain.pa", "t.ts"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Conversion,
    ::testing::Values(SetCase{"Names", [] { return NamedSet(1000); }},
                      SetCase{"NoNames", [] { return NamelessSet(997); }},
                      SetCase{"Version1", [] { return OldSet(600); }},
                      // Fewer vectors than processes: empty shares, the first one's too.
                      SetCase{"TwoVectors", [] { return NamedSet(2); }},
                      SetCase{"Empty", [] { return NamelessSet(0); }},
                      SetCase{"WideWithNames", [] { return WideSet(7, true); }, WideCodebook},
                      SetCase{"WideWithoutNames", [] { return WideSet(7, false); }, WideCodebook}),
    [](const ::testing::TestParamInfo<SetCase>& param) { return param.param.name; });

// ---- talivo-train ----

struct TrainCase {
  const char* name;
  Command options;
};

class Training : public ::testing::TestWithParam<TrainCase> {};

// With and without names, frequencies 0 to 7, on 1 to 4 processes.
TEST_P(Training, EveryProcessCountAndThreadCountWritesThePlainBytes) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "with names" : "without names");
    const TempDir dir;
    testing::WriteBytes(dir / "t.ts", named ? NamedSet(1000) : NamelessSet(1000));
    testing::WriteBytes(dir / "start.cb", Codebook());
    const Command arguments = Plus(GetParam().options, {"-Q0", "-O", "t"});
    const ChildResult plain = RunCommand(
        dir.path(), Plus({TALIVO_TRAIN_PROGRAM, "-T1"}, Plus(arguments, {"plain", "plain"})));
    ASSERT_EQ(plain.status, 0) << plain.out;
    const ChildResult threaded =
        RunCommand(dir.path(), Plus({TALIVO_TRAIN_PROGRAM, "-T3"}, Plus(arguments, {"t3", "t3"})));
    ASSERT_EQ(threaded.status, 0) << threaded.out;
    const std::string codebook = ReadBytes(dir / "plain.cb");
    const std::string partitioning = ReadBytes(dir / "plain.pa");
    ASSERT_EQ(ReadBytes(dir / "t3.cb"), codebook);
    for (int n = 1; n <= 4; ++n) {
      const char* threads = n % 2 == 0 ? "-T1" : "-T3";
      SCOPED_TRACE("processes " + std::to_string(n) + ", " + threads);
      const ChildResult run = RunCommand(
          dir.path(),
          OnProcesses(n, TALIVO_TRAIN_PROGRAM, Plus({threads}, Plus(arguments, {"m", "m"}))));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, plain.out);
      EXPECT_EQ(ReadBytes(dir / "m.cb"), codebook);
      EXPECT_EQ(ReadBytes(dir / "m.pa"), partitioning);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Training,
                         ::testing::Values(TrainCase{"KMeans", {"-K8", "-M0", "-S3"}},
                                           TrainCase{"RandomSwap", {"-K8", "-I20", "-S5"}},
                                           TrainCase{"FromStart", {"-C", "start.cb", "-M0"}}),
                         [](const ::testing::TestParamInfo<TrainCase>& param) {
                           return param.param.name;
                         });

// ---- Hosts with networks of their own ----

// The program on `hosts` hosts of hosts.sh, one process each, over TCP
// alone, launched through the agent that enters each host's namespace.
Command OnHosts(int hosts, const std::string& program, const Command& arguments) {
  const std::string mpirun =
      "exec \"$0\" -n " + std::to_string(hosts) +
      " --hostfile \"$TALIVO_HOSTFILE\" --map-by node"
      " --mca plm_rsh_agent \"$TALIVO_AGENT\" --mca btl tcp,self --mca pml ob1"
      " --mca btl_tcp_if_include \"$TALIVO_SUBNET\" --mca oob_tcp_if_include \"$TALIVO_SUBNET\""
      " -x TALIVO_THREADS \"$@\"";
  return Plus({"/bin/bash", TALIVO_HOSTS_SCRIPT, std::to_string(hosts), "/bin/sh", "-c", mpirun,
               TALIVO_MPIEXEC, program},
              arguments);
}

// The status of hosts.sh where it cannot make hosts.
constexpr int kNoHosts = 77;

// talivo-train by random swap and by k-means, and talivo both ways, on 2
// and 3 hosts write the plain program's bytes.
TEST(Hosts, TwoAndThreeHostsWriteThePlainBytes) {
  const TempDir dir;
  testing::WriteBytes(dir / "t.ts", NamedSet(3000));
  testing::WriteBytes(dir / "c.cb", Codebook());
  struct Run {
    const char* name;
    std::string program;
    Command arguments;  // the outputs follow
    Command outputs;    // their extensions
  };
  const Run runs[] = {
      {"RandomSwap",
       TALIVO_TRAIN_PROGRAM,
       {"-Q0", "-O", "-K8", "-I20", "-S5", "t"},
       {".cb", ".pa"}},
      {"KMeans", TALIVO_TRAIN_PROGRAM, {"-Q0", "-O", "-K8", "-M0", "-S3", "t"}, {".cb", ".pa"}},
      {"Partitioning", TALIVO_PROGRAM, {"-O", "t", "c.cb"}, {".pa"}},
      {"Codebook", TALIVO_PROGRAM, {"-O", "t", "plain-Partitioning.pa"}, {".cb"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    Command plainArguments = run.arguments;
    for (const std::string& extension : run.outputs)
      plainArguments.push_back("plain-" + std::string(run.name) + extension);
    const ChildResult plain = RunCommand(dir.path(), Plus({run.program}, plainArguments));
    ASSERT_EQ(plain.status, 0) << plain.out;
    for (const int hosts : {2, 3}) {
      SCOPED_TRACE(std::to_string(hosts) + " hosts");
      Command arguments = run.arguments;
      for (const std::string& extension : run.outputs)
        arguments.push_back("hosts" + std::string(run.name) + extension);
      const ChildResult onHosts =
          RunCommand(dir.path(), OnHosts(hosts, run.program, arguments), Threads(2));
      if (onHosts.exited && onHosts.status == kNoHosts) GTEST_SKIP() << onHosts.err;
      ASSERT_EQ(onHosts.status, 0) << onHosts.out << onHosts.err;
      EXPECT_EQ(onHosts.out, plain.out);
      for (const std::string& extension : run.outputs)
        EXPECT_EQ(ReadBytes(dir / ("hosts" + std::string(run.name) + extension)),
                  ReadBytes(dir / ("plain-" + std::string(run.name) + extension)))
            << extension;
    }
  }
}

// ---- Errors ----

using Files = std::map<std::string, std::string>;

Files Contents(const TempDir& dir) {
  Files files;
  for (const std::string& name : dir.Names()) files[name] = ReadBytes(dir / name);
  return files;
}

int Lines(const std::string& text, const std::string& start) {
  int count = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0) ++count;
    const std::size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

// The training set of 900 vectors with the vector 850 (in the last of three
// shares) changed by `change`.
std::string NamedSetWith(const std::function<void(SetEntry&)>& change) {
  std::vector<SetEntry> entries = NamedEntries(900, 7);
  change(entries[850]);
  return testing::TrainingSetFile(kShape, entries);
}

// The training set of 900 vectors with three of weight 2^31 - 1, one in
// each of three shares: no process alone passes the limit, together they do.
std::string HeavySet() {
  std::vector<SetEntry> entries = NamedEntries(900, 7);
  for (int v : {10, 400, 850}) entries[v].freq = 2147483647;
  return testing::TrainingSetFile(kShape, entries);
}

// A file as long as one without names whose entry 850 has a name: the
// file does not hold the entries its length promises.
std::string NameWhereNoneFits() {
  std::string bytes = NamelessSet(900);
  const std::size_t entry = 1 + 4 * 2 + 4;
  bytes[bytes.size() - (900 - 850) * entry] = 'a';
  return bytes;
}

std::vector<std::string> PartitioningLines(int n, int bad) {
  std::vector<std::string> lines;
  for (int v = 0; v < n; ++v) lines.push_back(v == bad ? "9" : std::to_string(v % 8 + 1));
  return lines;
}

struct ErrorCase {
  const char* name;
  Files files;
  Command arguments;
  const char* program = TALIVO_PROGRAM;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, OneMessageAsThePlainProgramAndNoFileLeft) {
  const TempDir dir;
  for (const auto& [name, bytes] : GetParam().files) testing::WriteBytes(dir / name, bytes);
  Files files = GetParam().files;
  files["c.cb"] = Codebook();
  testing::WriteBytes(dir / "c.cb", files["c.cb"]);
  const ChildResult plain =
      RunCommand(dir.path(), Plus({GetParam().program}, GetParam().arguments));
  ASSERT_EQ(plain.status, kError);
  ASSERT_EQ(Contents(dir), files);
  const ChildResult run =
      RunCommand(dir.path(), OnProcesses(3, GetParam().program, GetParam().arguments));
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, kError);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(Lines(run.out, "ERROR"), Lines(plain.out, "ERROR"));
  EXPECT_EQ(Contents(dir), files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        ErrorCase{"MissingTrainingSet", {}, {"missing", "c.cb", "out.pa"}},
        ErrorCase{"BadHeader", {{"t.ts", "VQ TRAINING SET 2.0\n2\nx\n"}}, {"t", "c.cb", "out.pa"}},
        ErrorCase{"NamedSetCut",
                  {{"t.ts", NamedSet(900).substr(0, NamedSet(900).size() - 7)}},
                  {"t", "c.cb", "out.pa"}},
        ErrorCase{"NamelessSetCut",
                  {{"t.ts", NamelessSet(900).substr(0, NamelessSet(900).size() - 3)}},
                  {"t", "c.cb", "out.pa"}},
        ErrorCase{"LongNameInTheLastShare",
                  {{"t.ts", NamedSetWith([](SetEntry& e) { e.name = std::string(90, 'n'); })}},
                  {"t", "c.cb", "out.pa"}},
        ErrorCase{"NameWhereTheLengthLeavesNone",
                  {{"t.ts", NameWhereNoneFits()}},
                  {"t", "c.cb", "out.pa"}},
        ErrorCase{"BadIndexInTheLastShare",
                  {{"t.ts", NamelessSet(900)},
                   {"in.pa", testing::PartitioningFile(8, PartitioningLines(900, 850))}},
                  {"t", "in.pa", "out.cb"}},
        ErrorCase{"PartitioningOfAnotherSet",
                  {{"t.ts", NamelessSet(900)},
                   {"in.pa", testing::PartitioningFile(8, PartitioningLines(899, -1))}},
                  {"t", "in.pa", "out.cb"}},
        ErrorCase{"ExistingOutput",
                  {{"t.ts", NamedSet(900)}, {"out.pa", "old"}},
                  {"t", "c.cb", "out.pa"}},
        ErrorCase{"UnknownOption", {{"t.ts", NamedSet(9)}}, {"-Z", "t"}},
        ErrorCase{"TrainingExistingOutput",
                  {{"t.ts", NamedSet(900)}, {"out.pa", "old"}},
                  {"-K4", "t", "out", "out"},
                  TALIVO_TRAIN_PROGRAM},
        ErrorCase{"TrainingWeightsPastTheLimit",
                  {{"t.ts", HeavySet()}},
                  {"-K4", "t", "out", "out"},
                  TALIVO_TRAIN_PROGRAM},
        ErrorCase{"TrainingKMeansWeightsPastTheLimit",
                  {{"t.ts", HeavySet()}},
                  {"-K4", "-M0", "t", "out", "out"},
                  TALIVO_TRAIN_PROGRAM},
        ErrorCase{"TrainingMissingStart",
                  {{"t.ts", NamedSet(900)}},
                  {"-C", "none.cb", "t", "out", "out"},
                  TALIVO_TRAIN_PROGRAM}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return param.param.name; });

#ifdef TALIVO_FAULT_HOOKS

// One process fails or ends by a signal on its own: the run ends, nothing is
// written and no temporary file is left.
struct LoneCase {
  const char* name;
  int rank;
  const char* variable;
  int status;          // of mpirun
  const char* report;  // on standard error, once
  Command arguments;
};

class LoneFailures : public ::testing::TestWithParam<LoneCase> {};

TEST_P(LoneFailures, EndTheRunWithNoFileLeft) {
  const TempDir dir;
  testing::WriteBytes(dir / "t.ts", testing::TrainingSetFile(kShape, NamedEntries(900, 7)));
  testing::WriteBytes(dir / "c.cb", Codebook());
  ASSERT_EQ(RunCommand(dir.path(), {TALIVO_PROGRAM, "t", "c.cb", "in.pa"}).status, 0);
  const Files files = Contents(dir);
  const ChildResult run = RunCommand(dir.path(), OneDiffers(GetParam().rank, GetParam().variable,
                                                            TALIVO_PROGRAM, GetParam().arguments));
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_EQ(run.out, "");
  if (*GetParam().report != '\0') {
    EXPECT_EQ(Lines(run.err, GetParam().report), 1) << run.err;
  }
  EXPECT_EQ(Contents(dir), files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoneFailures,
    ::testing::Values(LoneCase{"MemoryOfTheSecond",
                               1,
                               "TALIVO_FAIL_ALLOCATION=3",
                               kError,
                               "allocate: Out of memory",
                               {"t", "c.cb", "out.pa"}},
                      LoneCase{"MemoryOfTheLastReadingLines",
                               2,
                               "TALIVO_FAIL_ALLOCATION=5",
                               kError,
                               "allocate: Out of memory",
                               {"t", "in.pa", "out.cb"}},
                      // The first process holds its unfinished output when it receives.
                      LoneCase{"FirstTerminatedWhileWriting",
                               0,
                               "TALIVO_TEST_SIGNAL_ON_MESSAGE=15",
                               128 + SIGTERM,
                               "",
                               {"t", "c.cb", "out.pa"}},
                      LoneCase{"LastKilledWhileSending",
                               2,
                               "TALIVO_TEST_SIGNAL_ON_MESSAGE=9",
                               128 + SIGKILL,
                               "",
                               {"t", "c.cb", "out.pa"}}),
    [](const ::testing::TestParamInfo<LoneCase>& param) { return param.param.name; });

// The first process, which writes, killed by SIGKILL at every point of its
// writing (each write of a stream buffer, the sync of each output, before
// and after they are put in place): the job ends with the launcher's status
// for the signal, and the directory holds the old outputs or the whole new
// ones, nothing else.
TEST(KilledWriter, LeavesTheOldOrTheWholeNewOutputs) {
  const TempDir dir;
  testing::WriteBytes(dir / "t.ts", testing::TrainingSetFile(kShape, NamedEntries(900, 7)));
  testing::WriteBytes(dir / "out.pa", "old partitioning\n");
  const Command arguments = {"-Q0", "-O", "-K8", "-I5", "t", "out.cb", "out.pa"};
  const Files before = Contents(dir);
  ASSERT_EQ(RunCommand(dir.path(), OnProcesses(3, TALIVO_TRAIN_PROGRAM, arguments)).status, 0);
  const Files after = Contents(dir);
  ASSERT_GT(after.at("out.pa").size(), 4u * 4096) << "too few writes to kill between";
  int point = 1;
  for (;; ++point) {
    SCOPED_TRACE("TALIVO_TEST_KILL_AT=" + std::to_string(point));
    for (const auto& [name, bytes] : before) testing::WriteBytes(dir / name, bytes);
    std::remove((dir / "out.cb").c_str());
    const ChildResult run =
        RunCommand(dir.path(), OneDiffers(0, "TALIVO_TEST_KILL_AT=" + std::to_string(point),
                                          TALIVO_TRAIN_PROGRAM, arguments));
    const Files left = Contents(dir);
    if (run.exited && run.status == 0) {
      EXPECT_EQ(left, after);
      break;
    }
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(left == before || left == after) << "files left or changed";
    if (HasFailure() || point > 1000) break;
  }
  EXPECT_GT(point, 8);
  std::cout << point - 1 << " kill points tried\n";
}

#endif

}  // namespace
}  // namespace talivo
