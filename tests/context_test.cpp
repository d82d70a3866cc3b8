// Contexts: what one caller's operations share (counts, noted blocks,
// handlers, the run and the thread limit) is its own, and two callers on two
// threads at once do not disturb each other, one of them meeting errors
// through a throwing handler while the other works.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/memctrl.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cb/pool/pool.h"
#include "support/random.h"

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

}  // namespace
}  // namespace talivo
