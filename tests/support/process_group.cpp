/*
 * Runs one body in several forked processes that act as the ranks of a group and returns how each
 * ended and what it printed. The parent maps shared memory holding a barrier and one slot per
 * rank, then forks the members. Each member installs a communicator whose sum, gather and
 * broadcast exchange data through the slots, in step with the barrier. The parent polls for
 * finished members, kills the rest after a failure or a timeout, and finally collects the output
 * files.
 */
#include "support/process_group.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <talivo/cluster.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace talivo::testing {

namespace {

// Every collective step puts each process's piece in its slot, waits for
// all, reads what it needs and waits again before the slots are reused.
constexpr long kSlotBytes = 1 << 20;

// Lies at the start of the shared mapping, with the slots right behind it. The slots pointer holds
// in every member because a fork keeps the mapping at the same address.
struct Shared {
  pthread_barrier_t barrier;
  int size;
  unsigned char* slots;
};

unsigned char* SlotOf(Shared& shared, int rank) { return shared.slots + rank * kSlotBytes; }
// Returns once all `size` processes have arrived, so the ranks must make the same collective calls
// in the same order with the same lengths; otherwise some would wait for partners that never come.
void Wait(Shared& shared) { pthread_barrier_wait(&shared.barrier); }

struct Member {
  Shared* shared;
  int rank;
};

// Replaces values by the element-wise sum over all ranks, in pieces of at most 131072 words (a
// slot of 1048576 bytes / 8). A count of 200000 takes two rounds, of 131072 and 68928 words. The
// unsigned sums wrap on overflow.
void Sum(void* context, std::uint64_t* values, long count) {
  auto& [shared, rank] = *static_cast<Member*>(context);
  constexpr long kWords = kSlotBytes / 8;
  for (long done = 0; done < count; done += kWords) {
    const long piece = std::min(kWords, count - done);
    std::memcpy(SlotOf(*shared, rank), values + done, static_cast<std::size_t>(piece) * 8);
    Wait(*shared);
    for (long i = 0; i < piece; ++i) {
      std::uint64_t sum = 0;
      for (int r = 0; r < shared->size; ++r) {
        std::uint64_t word = 0;
        std::memcpy(&word, SlotOf(*shared, r) + i * 8, 8);
        sum += word;
      }
      values[done + i] = sum;
    }
    Wait(*shared);
  }
}

void Gather(void* context, const void* mine, long bytes, void* all) {
  auto& [shared, rank] = *static_cast<Member*>(context);
  for (long done = 0; done < bytes; done += kSlotBytes) {
    const auto piece = static_cast<std::size_t>(std::min(kSlotBytes, bytes - done));
    std::memcpy(SlotOf(*shared, rank), static_cast<const unsigned char*>(mine) + done, piece);
    Wait(*shared);
    // Rank r's data starts at r * bytes in `all`, which must hold size * bytes. With 10 bytes per
    // rank, rank 2 fills bytes 20 to 29. Every rank receives the whole result, its own part
    // included.
    for (int r = 0; r < shared->size; ++r)
      std::memcpy(static_cast<unsigned char*>(all) + r * bytes + done, SlotOf(*shared, r), piece);
    Wait(*shared);
  }
}

void Broadcast(void* context, void* data, long bytes, int root) {
  auto& [shared, rank] = *static_cast<Member*>(context);
  for (long done = 0; done < bytes; done += kSlotBytes) {
    const auto piece = static_cast<std::size_t>(std::min(kSlotBytes, bytes - done));
    if (rank == root)
      std::memcpy(SlotOf(*shared, root), static_cast<unsigned char*>(data) + done, piece);
    // Ranks other than the root also wait here although they wrote nothing, since the barrier
    // counts every process.
    Wait(*shared);
    if (rank != root)
      std::memcpy(static_cast<unsigned char*>(data) + done, SlotOf(*shared, root), piece);
    Wait(*shared);
  }
}

// The ordered output of the programs goes through rank 0 by point-to-point
// messages, which these tests do not take.
void NoMessages(void*, int, const void*, long) { std::abort(); }
void NoReceive(void*, int, void*, long) { std::abort(); }

// A file that cannot be opened reads as empty, as for a member killed before it created its output
// files.
std::string FileText(const std::string& name) {
  std::string text;
  if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

[[noreturn]] void RunMember(Shared& shared, int rank, const std::function<void(int)>& body,
                            const std::string& out, const std::string& err) {
  std::fflush(nullptr);
  // Status 99 differs from kReturnedNormally, so the parent treats it as a failure and ends the
  // group.
  if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(99);
  Member member{&shared, rank};
  const COMMUNICATOR communicator{rank,   shared.size, &member,    Sum,
                                  Gather, Broadcast,   NoMessages, NoReceive};
  // The communicator and its member are locals, yet stay valid for the whole body because this
  // function never returns.
  SetCommunicator(&communicator);
  body(rank);
  std::fflush(nullptr);
  _exit(kReturnedNormally);
}

}  // namespace

std::vector<ChildResult> RunOnProcessGroup(int processes, const std::function<void(int)>& body) {
  const std::size_t bytes = sizeof(Shared) + static_cast<std::size_t>(processes) * kSlotBytes;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  auto* shared = static_cast<Shared*>(memory);
  shared->size = processes;
  shared->slots = static_cast<unsigned char*>(memory) + sizeof(Shared);
  pthread_barrierattr_t attributes;
  pthread_barrierattr_init(&attributes);
  // A barrier is private to one process by default; this one is waited on by several.
  pthread_barrierattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_barrier_init(&shared->barrier, &attributes, static_cast<unsigned>(processes));
  pthread_barrierattr_destroy(&attributes);

  char folder[] = "/tmp/talivo-group-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string base = folder;
  std::vector<pid_t> children(static_cast<std::size_t>(processes));
  std::fflush(nullptr);
  for (int r = 0; r < processes; ++r) {
    const std::string prefix = base + "/" + std::to_string(r);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) RunMember(*shared, r, body, prefix + ".out", prefix + ".err");
    children[static_cast<std::size_t>(r)] = pid;
  }

  // Waits for every child; the first that fails, or a minute without the end,
  // ends the group.
  std::vector<ChildResult> results(static_cast<std::size_t>(processes));
  int left = processes;
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (left > 0) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    // Zero means that no child has ended yet. After a kill the loop keeps polling until every
    // member is reaped, so each result gets filled in.
    if (pid <= 0) {
      if (!killed && std::chrono::steady_clock::now() > deadline) {
        for (pid_t child : children)
          if (child > 0) kill(child, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const auto r = static_cast<std::size_t>(std::find(children.begin(), children.end(), pid) -
                                            children.begin());
    children[r] = -1;  // reaped: its number may be reused
    ChildResult& result = results[r];
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = result.exited ? 0 : WTERMSIG(status);
    --left;
    // Without this, the remaining members could block forever at a barrier the failed one will not
    // reach. They then show SIGKILL in their own results, so the original failure is the result
    // with another signal or status.
    if (!killed && (!result.exited || result.status != kReturnedNormally)) {
      for (pid_t child : children)
        if (child > 0) kill(child, SIGKILL);
      killed = true;
    }
  }
  for (int r = 0; r < processes; ++r) {
    const std::string prefix = base + "/" + std::to_string(r);
    results[static_cast<std::size_t>(r)].out = FileText(prefix + ".out");
    results[static_cast<std::size_t>(r)].err = WithoutSanitizerNotes(FileText(prefix + ".err"));
    // The files go first, since rmdir removes only an empty folder.
    std::remove((prefix + ".out").c_str());
    std::remove((prefix + ".err").c_str());
  }
  rmdir(folder);
  // Not destroyed: killed members may have left it mid-wait, which a destroy
  // would wait for.  Unmapping releases it.
  munmap(memory, bytes);
  return results;
}

}  // namespace talivo::testing
