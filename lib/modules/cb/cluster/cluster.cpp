// The processes of a run and the collective steps the library takes with
// them.
#include "cb/cluster/cluster.h"

#include <talivo/cluster.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "memctrl/context.h"

namespace talivo {

namespace {

// The run that the current context has joined.
struct ClusterState final : detail::LayerState {
  const COMMUNICATOR* communicator = nullptr;
  bool sameErrorEverywhere = false;
};

ClusterState& State() { return detail::LayerStateOf<ClusterState>(detail::LAYER::Cluster); }

const COMMUNICATOR* Joined() { return State().communicator; }

}  // namespace

void SetCommunicator(const COMMUNICATOR* joined) { State().communicator = joined; }

const COMMUNICATOR* GetCommunicator() { return State().communicator; }

bool EveryProcessMeetsThisError() { return State().sameErrorEverywhere; }

// The state is made before the scope begins (a scope is noexcept), by the
// context's first operation or the program's SetCommunicator.
SameErrorEverywhere::SameErrorEverywhere() noexcept : outer_(State().sameErrorEverywhere) {
  State().sameErrorEverywhere = true;
}

SameErrorEverywhere::~SameErrorEverywhere() { State().sameErrorEverywhere = outer_; }

std::int64_t ShareFirst(std::int64_t total) {
  return detail::ShareStart(total, detail::ProcessRank(), detail::ProcessCount());
}

// Takes the difference of two neighbouring starts, so the shares meet without gap or overlap. Ten
// entries on 4 processes start at 0, 2, 5 and 7, which gives lengths 2, 3, 2 and 3. The length
// must fit an int.
int ShareLength(std::int64_t total) {
  const int rank = detail::ProcessRank();
  const int size = detail::ProcessCount();
  return static_cast<int>(detail::ShareStart(total, rank + 1, size) -
                          detail::ShareStart(total, rank, size));
}

namespace detail {

std::int64_t ShareStart(std::int64_t total, int rank, int size) {
  // The product is formed in 128 bits because total x rank can exceed 64 bits even though the
  // quotient does not. Rank may equal size, which yields total, the end of the last share.
  return static_cast<std::int64_t>(static_cast<ClusterWide>(total) * static_cast<unsigned>(rank) /
                                   static_cast<unsigned>(size));
}

bool Distributed() { return Joined() != nullptr; }
int ProcessRank() { return Joined() != nullptr ? Joined()->Rank : 0; }
int ProcessCount() { return Joined() != nullptr ? Joined()->Size : 1; }

void SumWords(std::uint64_t* values, long count) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator != nullptr && count > 0) communicator->Sum(communicator->Context, values, count);
}

void SumWide(ClusterWide* values, long count) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator == nullptr || count <= 0) return;
  // Uncounted: collective scratch, released before any error can be met.
  std::vector<std::uint64_t> limbs(static_cast<std::size_t>(count) * kWideWords);
  for (long i = 0; i < count; ++i) PackWide(values[i], limbs.data() + i * kWideWords);
  SumWords(limbs.data(), count * kWideWords);
  for (long i = 0; i < count; ++i) values[i] = UnpackWide(limbs.data() + i * kWideWords);
}

std::int64_t SumOver(std::int64_t value) {
  // Summing as unsigned words gives the right signed result: -1 and 3 become 2^64 - 1 and 3, which
  // wrap to 2.
  auto word = static_cast<std::uint64_t>(value);
  SumWords(&word, 1);
  return static_cast<std::int64_t>(word);
}

ClusterWide SumOver(ClusterWide value) {
  SumWide(&value, 1);
  return value;
}

namespace {

template <typename Pick>
std::int64_t OverAll(std::int64_t value, Pick pick) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator == nullptr) return value;
  std::vector<std::int64_t> all(static_cast<std::size_t>(communicator->Size));
  GatherBytes(&value, sizeof value, all.data());
  std::int64_t result = all[0];
  for (const std::int64_t v : all) result = pick(result, v);
  return result;
}

}  // namespace

std::int64_t LargestOver(std::int64_t value) {
  return OverAll(value, [](std::int64_t a, std::int64_t b) { return std::max(a, b); });
}

std::int64_t SmallestOver(std::int64_t value) {
  return OverAll(value, [](std::int64_t a, std::int64_t b) { return std::min(a, b); });
}

int FirstProcessWith(bool has) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator == nullptr) return has ? 0 : -1;
  const auto mine = static_cast<unsigned char>(has ? 1 : 0);
  std::vector<unsigned char> all(static_cast<std::size_t>(communicator->Size));
  GatherBytes(&mine, 1, all.data());
  for (int r = 0; r < communicator->Size; ++r)
    if (all[static_cast<std::size_t>(r)] != 0) return r;
  return -1;
}

void GatherBytes(const void* mine, long bytes, void* all) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator == nullptr) {
    std::copy_n(static_cast<const unsigned char*>(mine), bytes, static_cast<unsigned char*>(all));
    return;
  }
  communicator->Gather(communicator->Context, mine, bytes, all);
}

void BroadcastBytes(void* data, long bytes, int root) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator != nullptr && bytes > 0)
    communicator->Broadcast(communicator->Context, data, bytes, root);
}

void SendBytes(int to, const void* data, long bytes) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator != nullptr) communicator->Send(communicator->Context, to, data, bytes);
}

void ReceiveBytes(int from, void* data, long bytes) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator != nullptr) communicator->Receive(communicator->Context, from, data, bytes);
}

std::int64_t SumBefore(std::int64_t value) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator == nullptr) return 0;
  std::vector<std::int64_t> all(static_cast<std::size_t>(communicator->Size));
  GatherBytes(&value, sizeof value, all.data());
  std::int64_t sum = 0;
  for (int r = 0; r < communicator->Rank; ++r)
    sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) +
                                    static_cast<std::uint64_t>(all[static_cast<std::size_t>(r)]));
  return sum;
}

ClusterWide SumBefore(ClusterWide value) {
  const COMMUNICATOR* communicator = Joined();
  if (communicator == nullptr) return 0;
  std::vector<ClusterWide> all(static_cast<std::size_t>(communicator->Size));
  GatherBytes(&value, sizeof value, all.data());
  ClusterWide sum = 0;
  for (int r = 0; r < communicator->Rank; ++r) sum += all[static_cast<std::size_t>(r)];
  return sum;
}

void CollectiveError(int reporter, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  char message[1024];
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (ProcessRank() != reporter) {
    // The reporter ends the run; this process waits for that in a step the
    // reporter never takes.
    char never = 0;
    // The length must be at least 1, because BroadcastBytes skips an empty transfer and this
    // process would then not wait.
    BroadcastBytes(&never, 1, reporter);
  }
  // Passing the text through "%s" keeps percent signs in the finished message from being read as
  // conversions.
  ErrorExit("%s", message);
}

}  // namespace detail

}  // namespace talivo
