// The library's collective steps over MPI_COMM_WORLD.  MPI counts are ints,
// so longer runs of data go in pieces of at most INT_MAX elements.
#include "cluster/mpi_communicator.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talivo::cluster {

namespace {

constexpr long kLargestPiece = INT_MAX;

int Piece(long left) { return static_cast<int>(std::min(left, kLargestPiece)); }

void Sum(void* /*context*/, std::uint64_t* values, long count) {
  for (long done = 0; done < count;) {
    const int piece = Piece(count - done);
    MPI_Allreduce(MPI_IN_PLACE, values + done, piece, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    done += piece;
  }
}

void Gather(void* /*context*/, const void* mine, long bytes, void* all) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  auto* out = static_cast<unsigned char*>(all);
  if (bytes <= kLargestPiece) {
    MPI_Allgather(mine, static_cast<int>(bytes), MPI_BYTE, out, static_cast<int>(bytes), MPI_BYTE,
                  MPI_COMM_WORLD);
    return;
  }
  // Each piece of every process's bytes gathered on its own, then put in place.
  const auto* in = static_cast<const unsigned char*>(mine);
  std::vector<unsigned char> pieces;
  for (long done = 0; done < bytes;) {
    const int piece = Piece(bytes - done);
    pieces.resize(static_cast<std::size_t>(piece) * static_cast<std::size_t>(size));
    MPI_Allgather(in + done, piece, MPI_BYTE, pieces.data(), piece, MPI_BYTE, MPI_COMM_WORLD);
    for (int r = 0; r < size; ++r)
      std::memcpy(out + static_cast<std::size_t>(r) * static_cast<std::size_t>(bytes) +
                      static_cast<std::size_t>(done),
                  pieces.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(piece),
                  static_cast<std::size_t>(piece));
    done += piece;
  }
}

void Broadcast(void* /*context*/, void* data, long bytes, int root) {
  auto* at = static_cast<unsigned char*>(data);
  for (long done = 0; done < bytes;) {
    const int piece = Piece(bytes - done);
    MPI_Bcast(at + done, piece, MPI_BYTE, root, MPI_COMM_WORLD);
    done += piece;
  }
}

#ifdef TALIVO_FAULT_HOOKS
// Test builds: TALIVO_TEST_SIGNAL_ON_MESSAGE=s ends the process by signal s at
// its first message to or from another process (the first process then
// holds its unfinished output), as if it were killed in the middle of the
// run.
void SignalOnMessage() {
  static const int signal = [] {
    const char* text = std::getenv("TALIVO_TEST_SIGNAL_ON_MESSAGE");
    return text != nullptr ? std::atoi(text) : 0;
  }();
  if (signal > 0) std::raise(signal);
}
#else
void SignalOnMessage() {}
#endif

// Messages between two processes arrive in the order they were sent.
void Send(void* /*context*/, int to, const void* data, long bytes) {
  SignalOnMessage();
  const auto* at = static_cast<const unsigned char*>(data);
  for (long done = 0; done < bytes;) {
    const int piece = Piece(bytes - done);
    MPI_Send(at + done, piece, MPI_BYTE, to, 0, MPI_COMM_WORLD);
    done += piece;
  }
}

void Receive(void* /*context*/, int from, void* data, long bytes) {
  SignalOnMessage();
  auto* at = static_cast<unsigned char*>(data);
  for (long done = 0; done < bytes;) {
    const int piece = Piece(bytes - done);
    MPI_Recv(at + done, piece, MPI_BYTE, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    done += piece;
  }
}

}  // namespace

COMMUNICATOR WorldCommunicator() {
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return COMMUNICATOR{rank, size, nullptr, Sum, Gather, Broadcast, Send, Receive};
}

}  // namespace talivo::cluster
