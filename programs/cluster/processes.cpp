/*
 * Answers questions about the run through the installed communicator, taking none to mean a run of
 * one process, and keeps a process-wide flag that scoped guards set and error reporting reads.
 */
#include "cluster/processes.h"

#include <talivo/cluster.h>

#include <cstdint>

namespace talivo::cluster {

namespace {

bool alike = false;

}  // namespace

bool FirstProcess() {
  const COMMUNICATOR* communicator = GetCommunicator();
  return communicator == nullptr || communicator->Rank == 0;
}

int WholeCount(const CODEBOOK& share) {
  const COMMUNICATOR* communicator = GetCommunicator();
  auto count = static_cast<std::uint64_t>(share.CodebookSize);
  if (communicator != nullptr) communicator->Sum(communicator->Context, &count, 1);
  return static_cast<int>(count);
}

// Keeping the previous value lets guards nest: when an inner one ends, the outer one's true stays.
AlikeErrors::AlikeErrors() noexcept : outer_(alike) { alike = true; }

AlikeErrors::~AlikeErrors() { alike = outer_; }

bool ErrorsAlike() { return alike; }

}  // namespace talivo::cluster
