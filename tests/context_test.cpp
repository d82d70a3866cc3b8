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

// The partitioning of the sets, searched on the library's threads.
std::vector<int> NearestMap(std::uint64_t seed) {
  CODEBOOK trainingSet;
  CODEBOOK codebook;
  MakeSets(20000, 64, seed, trainingSet, codebook);
  PARTITIONING partitioning;
  CreateNewPartitioning(partitioning, trainingSet, codebook.CodebookSize);
  GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
  std::vector<int> map(partitioning.Map, partitioning.Map + partitioning.TSsize);
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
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
  {
    const ContextScope scope(context.get());
    FreeCodebook(set);
    EXPECT_EQ(OutstandingBlocks(), 0);
    // Scopes nest: the default context inside another.
    const ContextScope inner(nullptr);
    EXPECT_EQ(OutstandingBlocks(), before);
  }
}

TEST(ContextsOnThreads, TwoCallersAtOnceOneOfThemFailing) {
  const std::vector<int> expected = NearestMap(7);
  std::atomic<int> wrong{0};
  std::atomic<int> caught{0};
  std::thread working([&] {
    OwnedContext context = NewContext();
    const ContextScope scope(context.get());
    for (int round = 0; round < 6; ++round) {
      if (NearestMap(7) != expected) wrong.fetch_add(1);
      if (OutstandingBlocks() != 0) wrong.fetch_add(1);
    }
  });
  std::thread failing([&] {
    OwnedContext context = NewContext();
    const ContextScope scope(context.get());
    SetErrorHandler(ThrowError);
    for (int round = 0; round < 200; ++round) {
      CODEBOOK trainingSet;
      CODEBOOK codebook;
      MakeSets(300, 8, 11, trainingSet, codebook);
      try {
        CopyCodebook(trainingSet, codebook);  // 300 entries into 8 slots
      } catch (const Error& error) {
        if (error.Kind() == ErrorKind::BadInput) caught.fetch_add(1);
      }
      FreeCodebook(codebook);
      FreeCodebook(trainingSet);
      if (OutstandingBlocks() != 0) wrong.fetch_add(1);
    }
  });
  working.join();
  failing.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(caught.load(), 200);
  EXPECT_FALSE(ErrorHandlerInstalled());
}

// Files too: each context reads and writes its own while the other's
// handler throws in the middle of its reads and writes, and an error leaves
// only the failing context's files abandoned.
TEST(ContextsOnThreads, FilesOfTwoCallersAtOnce) {
  testing::TempDir dir;
  std::atomic<int> wrong{0};
  std::atomic<int> caught{0};
  std::thread working([&] {
    OwnedContext context = NewContext();
    const ContextScope scope(context.get());
    for (int round = 0; round < 40; ++round) {
      CODEBOOK trainingSet;
      CODEBOOK codebook;
      MakeSets(500, 8, 3, trainingSet, codebook);
      const char* const names[] = {"w0.ts", "w1.ts", "w2.ts", "w3.ts"};
      const std::string name = dir / names[round % 4];
      WriteCodebook(name, trainingSet, 1);
      CODEBOOK back;
      ReadCodebook(name, back);
      if (back.CodebookSize != 500 || back.Book[499].Vector[3] != trainingSet.Book[499].Vector[3])
        wrong.fetch_add(1);
      FreeCodebook(back);
      FreeCodebook(codebook);
      FreeCodebook(trainingSet);
      if (OutstandingBlocks() != 0) wrong.fetch_add(1);
    }
  });
  std::thread failing([&] {
    OwnedContext context = NewContext();
    const ContextScope scope(context.get());
    SetErrorHandler(ThrowError);
    for (int round = 0; round < 40; ++round) {
      CODEBOOK trainingSet;
      CODEBOOK codebook;
      MakeSets(300, 8, 5, trainingSet, codebook);
      const std::string name = dir / "f.ts";
      WriteCodebook(name, trainingSet, 1);
      try {
        WriteCodebook(name, codebook, 0);  // exists, and no overwrite
      } catch (const Error& error) {
        if (error.Kind() == ErrorKind::File) caught.fetch_add(1);
      }
      try {
        CODEBOOK none;
        ReadCodebook(dir / "missing.ts", none);
      } catch (const Error& error) {
        if (error.Kind() == ErrorKind::File) caught.fetch_add(1);
      }
      FreeCodebook(codebook);
      FreeCodebook(trainingSet);
      if (OutstandingBlocks() != 0) wrong.fetch_add(1);
    }
  });
  working.join();
  failing.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(caught.load(), 80);
  const std::vector<std::string> expected = {"f.ts", "w0.ts", "w1.ts", "w2.ts", "w3.ts"};
  EXPECT_EQ(dir.Names(), expected);  // no temporary file left
}

// A caller's process keeps its own signal handling: opening and writing
// files installs no handler; the programs ask for the cleanup themselves.
TEST(Contexts, OutputsInstallNoSignalHandlers) {
  const testing::ChildResult result = testing::RunInChild([] {
    testing::TempDir dir;
    CODEBOOK trainingSet;
    CODEBOOK codebook;
    MakeSets(10, 2, 1, trainingSet, codebook);
    WriteCodebook(dir / "t.ts", trainingSet, 0);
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
