// The start of the programs in the MPI build.
//
// A process joins a run only when a launcher started it; then every process
// works on its share, only the first one prints, and an error ends the
// whole run: the process that meets it reports it (the first one, when all
// meet it alike), its unfinished outputs are removed, and MPI_Abort ends
// every process with status 255, which mpirun gives back.
#include <fcntl.h>
#include <mpi.h>
#include <talivo/cluster.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster/mpi_communicator.h"
#include "cluster/processes.h"
#include "cluster/run.h"

namespace talivo::cluster {

namespace {

// The status of a failed run; that of the programs' errors too (-1).
constexpr int kAbortStatus = 255;

bool StartedByLauncher() {
  for (const char* variable : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(variable) != nullptr) return true;
  return false;
}

COMMUNICATOR world;

// The standard output of a process other than the first, kept for its own
// error while its ordinary output goes nowhere.
int messages = STDOUT_FILENO;

bool MetAlike(ErrorKind kind) {
  // Memory runs out on one process, whatever the step.
  return kind != ErrorKind::Memory && (EveryProcessMeetsThisError() || ErrorsAlike());
}

// The first process reports an error that all meet and ends the run; the
// others wait for that.
[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

void WriteAll(int fd, const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t count = ::write(fd, text, left);
    if (count <= 0) return;
    text += count;
    left -= static_cast<std::size_t>(count);
  }
}

// As the default handler prints: the message on standard output, the
// out-of-memory report after an empty line on standard error.
void ReportAndEnd(ErrorKind kind, const char* message, void* /*context*/) {
  if (world.Rank != 0 && MetAlike(kind)) WaitForTheEnd();
  std::fflush(stdout);
  if (kind == ErrorKind::Memory) {
    std::fprintf(stderr, "\n%s", message);
    std::fflush(stderr);
  } else {
    WriteAll(messages, message);
  }
  EndProcess(kAbortStatus);
}

// The last step of every end through quick_exit (after the removal of
// unfinished outputs, which the file layer registers later).
void AbortRun() {
  if (world.Rank != 0 && ErrorsAlike()) WaitForTheEnd();
  MPI_Abort(MPI_COMM_WORLD, kAbortStatus);
}

void SilenceStandardOutput() {
  std::fflush(stdout);
  messages = ::dup(STDOUT_FILENO);
  const int nowhere = ::open("/dev/null", O_WRONLY);
  if (messages < 0 || nowhere < 0) return;
  ::dup2(nowhere, STDOUT_FILENO);
  ::close(nowhere);
}

void Join(int* argc, char*** argv) {
  int provided = 0;
  // Only the calling thread talks to the other processes.
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  world = WorldCommunicator();
  SetCommunicator(&world);
  std::at_quick_exit(AbortRun);
  SetErrorHandler(ReportAndEnd);
  if (world.Rank != 0) SilenceStandardOutput();
}

}  // namespace

int RunProgram(int argc, char** argv, int (*program)(int argc, char** argv)) {
  if (!StartedByLauncher()) return program(argc, argv);
  Join(&argc, &argv);
  const int status = program(argc, argv);
  std::fflush(stdout);
  SetCommunicator(nullptr);
  MPI_Finalize();
  return status;
}

}  // namespace talivo::cluster
