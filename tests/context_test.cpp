// Contexts: what one caller's operations share (counts, noted blocks,
// handlers, the run and the thread limit) is its own, and two callers on two
// threads at once do not disturb each other, one of them meeting errors
// through a throwing handler while the other works.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cb/pool/pool.h"
#include "support/child_process.h"
#include "support/random.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

// A context that is released with its owner.
struct ContextDeleter {
  void operator()(CONTEXT* context) const { FreeContext(context); }
};
using OwnedContext = std::unique_ptr<CONTEXT, ContextDeleter>;

OwnedContext NewContext() { return OwnedContext(CreateContext()); }

// A training set of n random vectors of dimension 4 and a codebook of its
// first k, in the current context.
void MakeSets(int n, int k, std::uint64_t seed, CODEBOOK& trainingSet, CODEBOOK& codebook) {
  testing::Random random(seed);
  CreateNewTrainingSet(trainingSet, n, 4, 1, 1, 0, 0, 0, "");
  for (int v = 0; v < n; ++v) {
    for (int e = 0; e < 4; ++e)
      trainingSet.Book[v].Vector[e] = static_cast<int>(random.Between(0, 255));
    trainingSet.Book[v].Freq = 1;
  }
  trainingSet.TotalFreq = n;
  CreateNewCodebook(codebook, k, trainingSet);
  for (int j = 0; j < k; ++j) CopyNode(trainingSet.Book[j], codebook.Book[j], 4);
  for (int j = 0; j < k; ++j) codebook.Book[j].Freq = 1;
}

// A training set and a codebook of MakeSets, released with their owner.
struct Sets {
  Sets(int n, int k, std::uint64_t seed) { MakeSets(n, k, seed, trainingSet, codebook); }
  ~Sets() {
    FreeCodebook(codebook);
    FreeCodebook(trainingSet);
  }
  Sets(const Sets&) = delete;
  Sets& operator=(const Sets&) = delete;
  CODEBOOK trainingSet;
  CODEBOOK codebook;
};

// The partitioning of the sets, searched on the library's threads.
std::vector<int> NearestMap(std::uint64_t seed) {
  const Sets sets(20000, 64, seed);
  PARTITIONING partitioning;
  CreateNewPartitioning(partitioning, sets.trainingSet, sets.codebook.CodebookSize);
  GenerateOptimalPartitioning(sets.trainingSet, sets.codebook, partitioning);
  std::vector<int> map(partitioning.Map, partitioning.Map + partitioning.TSsize);
  FreePartitioning(partitioning);
  return map;
}

TEST(Contexts, KeepTheirOwnCountsHandlersAndLimits) {
  const std::int64_t before = OutstandingBlocks();
  OwnedContext context = NewContext();
  CODEBOOK set;
  {
    const ContextScope scope(context.get());
    EXPECT_EQ(BoundContext(), context.get());
    EXPECT_FALSE(ErrorHandlerInstalled());
    SetErrorHandler(ThrowError);
    SetThreadLimit(1);
    ASSERT_TRUE(SelectSearchPath(SearchPath::Plain));
    CreateNewTrainingSet(set, 10, 2, 1, 1, 0, 0, 0, "");
    EXPECT_EQ(OutstandingBlocks(), 11);
    EXPECT_EQ(ThreadLimit(), 1);
    // A worker of the pool sees the limit of the context that began the region.
    std::atomic<int> other{0};
    detail::RunTasks(64, [&](int) {
      if (ThreadLimit() != 1) other.fetch_add(1);
    });
    EXPECT_EQ(other.load(), 0);
  }
  // The default context saw none of it.
  EXPECT_EQ(BoundContext(), nullptr);
  EXPECT_EQ(OutstandingBlocks(), before);
  EXPECT_FALSE(ErrorHandlerInstalled());
  EXPECT_GE(ThreadLimit(), 1);
  EXPECT_EQ(GetCommunicator(), nullptr);
  EXPECT_NE(SelectedSearchPath(), SearchPath::Plain);  // the fastest, as chosen by none
  {
    const ContextScope scope(context.get());
    FreeCodebook(set);
    EXPECT_EQ(OutstandingBlocks(), 0);
    // Scopes nest: the default context inside another.
    const ContextScope inner(nullptr);
    EXPECT_EQ(OutstandingBlocks(), before);
  }
}

// Two callers at once, each on a thread with a context of its own: `work`
// with the default handler, `fail` with a throwing one, each round after
// which every block of the context must be released.  The rounds that went
// wrong.
int TwoCallers(int workRounds, const std::function<bool(int)>& work, int failRounds,
               const std::function<bool(int)>& fail) {
  std::atomic<int> wrong{0};
  const auto caller = [&](bool throwing, int rounds, const std::function<bool(int)>& round) {
    OwnedContext context = NewContext();
    const ContextScope scope(context.get());
    if (throwing) SetErrorHandler(ThrowError);
    for (int r = 0; r < rounds; ++r)
      if (!round(r) || OutstandingBlocks() != 0) wrong.fetch_add(1);
  };
  std::thread working(caller, false, workRounds, std::cref(work));
  std::thread failing(caller, true, failRounds, std::cref(fail));
  working.join();
  failing.join();
  return wrong.load();
}

// Whether `operation` throws an error of this kind.
template <class Operation>
bool Throws(ErrorKind kind, Operation operation) {
  try {
    operation();
  } catch (const Error& error) {
    return error.Kind() == kind;
  }
  return false;
}

TEST(ContextsOnThreads, TwoCallersAtOnceOneOfThemFailing) {
  const std::vector<int> expected = NearestMap(7);
  const int wrong = TwoCallers(
      6, [&](int) { return NearestMap(7) == expected; }, 200,
      [](int) {
        Sets sets(300, 8, 11);
        // 300 entries into 8 slots.
        return Throws(ErrorKind::BadInput, [&] { CopyCodebook(sets.trainingSet, sets.codebook); });
      });
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(ErrorHandlerInstalled());
}

// Files too: each context reads and writes its own while the other's
// handler throws in the middle of its reads and writes, and an error leaves
// only the failing context's files abandoned.
TEST(ContextsOnThreads, FilesOfTwoCallersAtOnce) {
  testing::TempDir dir;
  const int wrong = TwoCallers(
      40,
      [&](int round) {
        Sets sets(500, 8, 3);
        const char* const names[] = {"w0.ts", "w1.ts", "w2.ts", "w3.ts"};
        const std::string name = dir / names[round % 4];
        WriteCodebook(name, sets.trainingSet, 1);
        CODEBOOK back;
        ReadCodebook(name, back);
        const bool same = back.CodebookSize == 500 &&
                          back.Book[499].Vector[3] == sets.trainingSet.Book[499].Vector[3];
        FreeCodebook(back);
        return same;
      },
      40,
      [&](int) {
        Sets sets(300, 8, 5);
        WriteCodebook(dir / "f.ts", sets.trainingSet, 1);
        CODEBOOK none;
        return Throws(ErrorKind::File,
                      [&] { WriteCodebook(dir / "f.ts", sets.codebook, 0); }) &&  // no -O
               Throws(ErrorKind::File, [&] { ReadCodebook(dir / "missing.ts", none); });
      });
  EXPECT_EQ(wrong, 0);
  const std::vector<std::string> expected = {"f.ts", "w0.ts", "w1.ts", "w2.ts", "w3.ts"};
  EXPECT_EQ(dir.Names(), expected);  // no temporary file left
}

// A caller's process keeps its own signal handling: opening and writing
// files installs no handler; the programs ask for the cleanup themselves.
TEST(Contexts, OutputsInstallNoSignalHandlers) {
  const testing::ChildResult result = testing::RunInChild([] {
    testing::TempDir dir;
    Sets sets(10, 2, 1);
    WriteCodebook(dir / "t.ts", sets.trainingSet, 0);
    int installed = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction action {};
      ::sigaction(signal, nullptr, &action);
      if (action.sa_handler != SIG_DFL) ++installed;
    }
    RemoveOutputsOnSignals();
    struct sigaction action {};
    ::sigaction(SIGTERM, nullptr, &action);
    std::_Exit(installed * 10 + (action.sa_handler != SIG_DFL ? 1 : 0));
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);  // none before, SIGTERM's after the call
}

}  // namespace
}  // namespace talivo
