// The replacement of outputs against signals and against other processes.
//
// A signal that ends a run in the middle of writing its output removes the
// temporary file and keeps the old output; the process still ends by that
// signal.  Two runs that write the same name at once leave one of their two
// complete outputs, and a run or a reader that reads an output while another
// run replaces it sees the whole old file or the whole new one.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/program_run.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::Files;
using testing::FilesUnder;
using testing::ReadBytes;
using testing::SetEntry;
using testing::TempDir;

// A started run of the program: its standard output and error go to files
// in `logs`, never into the directory whose files are checked.
pid_t Start(const std::string& directory, const std::vector<std::string>& arguments,
            const std::string& logs, const std::string& program = testing::ProgramPath()) {
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(logs.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0 ||
        ::chdir(directory.c_str()) != 0)
      ::_exit(126);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The raw status of waitpid.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The size of the output that the process `pid` writes in the directory, or
// -1 before it opens one: a file it holds open there either unnamed or under
// a temporary name of the program.
long long OutputSize(pid_t pid, const std::string& directory) {
  long long size = -1;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = ::opendir(descriptors.c_str());
  if (listing == nullptr) return size;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string fd = descriptors + "/" + entry->d_name;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(fd.c_str(), link.data(), link.size() - 1);
    if (length <= 0) continue;
    link.resize(static_cast<std::size_t>(length));
    if (link.rfind(directory + "/", 0) != 0) continue;
    const std::string name = link.substr(directory.size() + 1);
    if (name.rfind(".talivo-", 0) != 0 && !name.ends_with(" (deleted)")) continue;
    struct stat info {};
    if (::stat(fd.c_str(), &info) == 0 && S_ISREG(info.st_mode)) size = info.st_size;
  }
  ::closedir(listing);
  return size;
}

// `count` vectors of dimension 1 with names of 79 bytes: the partitioning
// file is about 85 bytes per vector.
std::string NamedTrainingSet(int count) {
  std::vector<SetEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name.resize(79, 'n');
    entries.push_back({{i % 251}, 1, name});
  }
  return testing::TrainingSetFile({}, entries);
}

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------

// A run that writes a large output for tens of milliseconds at least, over
// an old output.
struct SignalCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::function<Files()> files;
  std::string output;
};

// A gray image of 2000 x 2000 pixels: its training set is about 13 MB.
std::string LargeGrayImage() {
  constexpr int kSide = 2000;
  std::string image = "P5\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) image += static_cast<char>((x * 7 + y * 3) % 256);
  return image;
}

std::vector<SignalCase> SignalCases() {
  return {
      {.name = "Talivo",
       .program = testing::ProgramPath(),
       .args = {"-O", "t", "c.cb", "out.pa"},
       .files =
           [] {
             // About 40 MB of partitioning.
             return Files{{"t.ts", NamedTrainingSet(500000)},
                          {"c.cb", testing::CodebookFile({}, {{{0}, 1}, {{250}, 1}})},
                          {"out.pa", "old output\n"}};
           },
       .output = "out.pa"},
      {.name = "TalivoImage",
       .program = TALIVO_IMAGE_PROGRAM_PATH,
       .args = {"-O", "-Q0", "cut", "big.pgm", "out.ts"},
       .files =
           [] {
             return Files{{"big.pgm", LargeGrayImage()}, {"out.ts", "old output\n"}};
           },
       .output = "out.ts"},
  };
}

class Signal : public ::testing::TestWithParam<std::tuple<SignalCase, int>> {};

TEST_P(Signal, RemovesTheTemporaryFileAndKeepsTheOldOutput) {
  const auto& [c, signal] = GetParam();
  TempDir dir;
  TempDir logs;
  const Files files = c.files();
  testing::CreateFiles(dir.path(), files);
  const std::map<std::string, std::string> before = testing::FileContents(dir.path());
  const std::string oldOutput = before.at(c.output);

  // A run may end before the signal arrives in the middle of its write; it
  // is tried again then.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const pid_t pid = Start(dir.path(), c.args, logs / "log", c.program);
    bool writing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      writing = OutputSize(pid, dir.path()) > 0;
      if (!writing) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (!writing) {
      Wait(pid);
      testing::CreateFiles(dir.path(), {{c.output, oldOutput}});
      continue;
    }
    ASSERT_EQ(::kill(pid, signal), 0);
    const int status = Wait(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      testing::CreateFiles(dir.path(), {{c.output, oldOutput}});
      continue;  // the signal came after the end of the run
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(ReadBytes(logs / "log"), "");
    EXPECT_EQ(testing::FileContents(dir.path()), before) << "files left or changed";
    return;
  }
  FAIL() << "no signal reached a run while it was writing, in " << kAttempts << " runs";
}

std::string SignalName(const ::testing::TestParamInfo<std::tuple<SignalCase, int>>& info) {
  return std::get<0>(info.param).name + "_" + sigabbrev_np(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Signals, Signal,
                         ::testing::Combine(::testing::ValuesIn(SignalCases()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE)),
                         SignalName);

// ---------------------------------------------------------------------------
// Two runs at once
// ---------------------------------------------------------------------------

// Runs of each concurrent case.
constexpr int kRuns = 50;

// A training set and two codebooks that partition it differently, and
// partitionings that give different codebooks; each file some hundreds of
// kilobytes, so that runs overlap in their reading and writing.
struct Concurrent {
  TempDir dir;
  TempDir logs;
  std::string partitioning1, partitioning2, codebook1, codebook2;

  Concurrent() {
    testing::CreateFiles(dir.path(),
                         {{"t.ts", NamedTrainingSet(5000)},
                          {"c1.cb", testing::CodebookFile({}, {{{0}, 1}, {{250}, 1}})},
                          {"c2.cb", testing::CodebookFile({}, {{{100}, 1}, {{101}, 1}})}});
    partitioning1 = Output({"t", "c1.cb", "p1.pa"}, "p1.pa");
    partitioning2 = Output({"t", "c2.cb", "p2.pa"}, "p2.pa");
    testing::CreateFiles(dir.path(), {{"q.pa", partitioning1}});
    codebook1 = Output({"t", "q.pa", "k.cb"}, "k.cb");
    testing::CreateFiles(dir.path(), {{"q.pa", partitioning2}});
    codebook2 = Output({"t", "q.pa", "k.cb"}, "k.cb");
    std::remove((dir / "q.pa").c_str());
    EXPECT_NE(partitioning1, partitioning2);
    EXPECT_NE(codebook1, codebook2);
  }

  // The output of one run alone, removed afterwards.
  std::string Output(const std::vector<std::string>& arguments, const std::string& name) {
    EXPECT_EQ(Wait(Start(dir.path(), arguments, logs / "log")), 0);
    const std::string bytes = ReadBytes(dir / name);
    std::remove((dir / name).c_str());
    return bytes;
  }
};

TEST(TwoRuns, WritingTheSameNameLeavesOneWholeOutput) {
  Concurrent c;
  int first = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const pid_t a = Start(c.dir.path(), {"-O", "t", "c1.cb", "out.pa"}, c.logs / "log");
    const pid_t b = Start(c.dir.path(), {"-O", "t", "c2.cb", "out.pa"}, c.logs / "log");
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    EXPECT_EQ(FilesUnder(c.dir.path()),
              (std::vector<std::string>{"c1.cb", "c2.cb", "out.pa", "t.ts"}));
    const std::string survivor = ReadBytes(c.dir / "out.pa");
    EXPECT_TRUE(survivor == c.partitioning1 || survivor == c.partitioning2)
        << "a mix of " << survivor.size() << " bytes";
    first += survivor == c.partitioning1;
    std::remove((c.dir / "out.pa").c_str());
    if (HasFailure()) break;
  }
  EXPECT_EQ(ReadBytes(c.logs / "log"), "");
  std::cout << kRuns << " runs, the first run's output survived " << first << " times\n";
}

TEST(TwoRuns, ReadersSeeTheWholeOldOrNewFile) {
  Concurrent c;
  int reads = 0, oldSeen = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    testing::CreateFiles(c.dir.path(), {{"p.pa", c.partitioning1}});
    const pid_t writer = Start(c.dir.path(), {"-O", "t", "c2.cb", "p.pa"}, c.logs / "log");
    // The reading run starts up to 10 ms later, so that it reads before,
    // while and after the writer replaces the file.
    std::this_thread::sleep_for(std::chrono::microseconds(400 * (run % 25)));
    const pid_t reader = Start(c.dir.path(), {"-O", "t", "p.pa", "k.cb"}, c.logs / "log");
    // This process reads too, until the writer has ended.
    int status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0) {
      const std::string seen = ReadBytes(c.dir / "p.pa");
      ++reads;
      ASSERT_TRUE(seen == c.partitioning1 || seen == c.partitioning2)
          << "a mix of " << seen.size() << " bytes";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Wait(reader), 0);
    EXPECT_EQ(ReadBytes(c.dir / "p.pa"), c.partitioning2);
    const std::string codebook = ReadBytes(c.dir / "k.cb");
    EXPECT_TRUE(codebook == c.codebook1 || codebook == c.codebook2);
    oldSeen += codebook == c.codebook1;
    EXPECT_EQ(FilesUnder(c.dir.path()),
              (std::vector<std::string>{"c1.cb", "c2.cb", "k.cb", "p.pa", "t.ts"}));
    std::remove((c.dir / "k.cb").c_str());
    if (HasFailure()) break;
  }
  EXPECT_EQ(ReadBytes(c.logs / "log"), "");
  std::cout << kRuns << " runs, " << reads
            << " reads by the test, the reading run saw the old file " << oldSeen << " times\n";
}

}  // namespace
}  // namespace talivo
