// The files of a whole training set read and written in shares: each process
// of a run reads its own entries and lines, and the partitioning of all of
// them is written through the first process.
#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cb/boundary.h"
#include "cb/cluster/cluster.h"
#include "cb/formats/parts.h"
#include "cb/internal.h"
#include "cb/records/lists.h"

namespace talivo {

namespace {

// Where every share of a file with names begins: one scan by the first
// process, whose faults it reports with ReadCodebook's messages, while the
// others wait for the offsets.
std::int64_t LocateShare(std::FILE* file, const CODEBOOK& header, int version, std::int64_t left) {
  const int size = detail::ProcessCount();
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(size));
  if (detail::ProcessRank() == 0) {
    std::vector<std::int64_t> wanted(static_cast<std::size_t>(size));
    for (int r = 0; r < size; ++r)
      wanted[static_cast<std::size_t>(r)] = detail::ShareStart(header.CodebookSize, r, size);
    detail::LocateEntries(file, header, version, left, wanted, offsets);
  }
  detail::BroadcastBytes(offsets.data(), static_cast<long>(sizeof(std::int64_t)) * size, 0);
  return offsets[static_cast<std::size_t>(detail::ProcessRank())];
}

// A file taken for one without names held a name in some share: the file is
// not what its length says, and the whole-file reader fails on it.  The
// first process scans it from the start to meet that fault in entry order.
[[noreturn]] void ReportNamedEntry(std::FILE* file, const CODEBOOK& header, int version,
                                   std::int64_t start, std::int64_t left) {
  if (detail::ProcessRank() == 0 && ::fseeko64(file, start, SEEK_SET) == 0)
    detail::LocateEntries(file, header, version, left, {}, {});
  detail::CollectiveError(0, "ERROR: premature end of file\n");
}

// The lines of a share on its way to the first process: pieces of at most
// kPieceBytes, each after its length, and a length of 0 at the end.
constexpr std::size_t kPieceBytes = std::size_t{1} << 22;

void SendToFirst(const void* data, long bytes) { detail::SendBytes(0, data, bytes); }

ssize_t SendPieces(void* /*cookie*/, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t count = std::min(size - done, kPieceBytes);
    const std::uint64_t length = count;
    SendToFirst(&length, sizeof length);
    SendToFirst(data + done, static_cast<long>(count));
    done += count;
  }
  return static_cast<ssize_t>(size);
}

void SendLines(const PARTITIONING& partitioning, const CODEBOOK& share) {
  const cookie_io_functions_t functions{nullptr, SendPieces, nullptr, nullptr};
  std::FILE* lines = ::fopencookie(nullptr, "w", functions);
  if (lines == nullptr) ErrorExit("ERROR: No memory for the lines of a share.\n");
  std::setvbuf(lines, nullptr, _IOFBF, kPieceBytes);
  detail::WriteVectorLines(lines, partitioning, share);
  std::fclose(lines);
  const std::uint64_t end = 0;
  SendToFirst(&end, sizeof end);
}

void ReceiveLines(std::FILE* file) {
  char* piece = allocate_array<char>(static_cast<long>(kPieceBytes));
  for (int from = 1; from < detail::ProcessCount(); ++from) {
    for (;;) {
      std::uint64_t length = 0;
      detail::ReceiveBytes(from, &length, sizeof length);
      if (length == 0) break;
      if (length > kPieceBytes) ErrorExit("ERROR: A share's lines came in a broken piece.\n");
      detail::ReceiveBytes(from, piece, static_cast<long>(length));
      WriteBytes(file, piece, length);
    }
  }
  deallocate(piece);
}

// The training vectors of all shares.
int WholeCount(const CODEBOOK& share) {
  return static_cast<int>(detail::SumOver(std::int64_t{share.CodebookSize}));
}

}  // namespace

void ReadTrainingSetShare(const std::string& name, CODEBOOK& share) {
  if (detail::ProcessCount() == 1) {
    ReadCodebook(name, share);
    return;
  }
  const detail::Boundary boundary(share);
  std::FILE* file = nullptr;
  int version = 0;
  std::int64_t left = 0;
  {
    const SameErrorEverywhere alike;
    file = OpenFile(name, kModeRead, 0);
    version = ReadCodebookFileHeader(file, share);
    detail::CheckEntriesFit(file, share, version);
    left = BytesLeftInFile(file);
    if (left < 0)
      ErrorExit("ERROR: %s must be a regular file to be read by several processes.\n",
                name.c_str());
  }
  const int whole = share.CodebookSize;
  const std::int64_t start = ::ftello64(file);
  const std::int64_t entry = detail::FixedEntryBytes(share, version);
  // Every entry takes at least `entry` bytes, a name at least its NUL: a
  // file of exactly that many has no names and entries of one size.
  const bool fixed = version < 2 || left == entry * whole;
  const std::int64_t offset =
      fixed ? start + entry * ShareFirst(whole) : LocateShare(file, share, version, left);
  const int length = ShareLength(whole);
  detail::EnsureRoomForEntries(share, length);
  if (::fseeko64(file, offset, SEEK_SET) != 0) ErrorExit("ERROR: premature end of file\n");
  detail::AllocateBook(share, length);
  const bool read = detail::ReadEntries(file, share, version, length, start + left - offset,
                                        fixed && version == 2);
  if (detail::SumOver(std::int64_t{read ? 0 : 1}) != 0)
    ReportNamedEntry(file, share, version, start, left);
  int sum = 0;
  for (int i = 0; i < length; ++i) sum = detail::WrappingAdd(sum, share.Book[i].Freq);
  // The 32-bit sum that wraps as the whole-file reader's does.
  const int total = static_cast<int>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(detail::SumOver(std::int64_t{sum}))));
  if (version == 2 && share.TotalFreq != total && detail::ProcessRank() == 0)
    Warning("WARNING: TotalFreq header field = %d but calculated totalfreq = %d.\n",
            share.TotalFreq, total);
  share.TotalFreq = total;
  CloseFile(file);
}

void ReadPartitioningShare(const std::string& name, PARTITIONING& partitioning,
                           const CODEBOOK& share) {
  if (detail::ProcessCount() == 1) {
    ReadPartitioning(name, partitioning, share);
    return;
  }
  const detail::Boundary boundary(partitioning);
  const int whole = WholeCount(share);
  if (share.CodebookSize != ShareLength(whole))
    ErrorExit("ERROR: ReadPartitioningShare: the training set is not this process's share.\n");
  std::FILE* file = nullptr;
  {
    // Each process reads the whole file, so that it meets every fault the
    // others meet.
    const SameErrorEverywhere alike;
    file = OpenFile(name, kModeRead, 0);
    detail::ReadPartitioningHeaderFor(file, partitioning, share, whole);
    detail::ReadPartitioningLines(
        file, partitioning.PartitionCount, whole,
        {static_cast<int>(ShareFirst(whole)), share.CodebookSize, partitioning.Next});
  }
  detail::MoveVectors(share, partitioning, partitioning.Next);
  CloseFile(file);
}

void WritePartitioningShare(const std::string& name, const PARTITIONING& partitioning,
                            const CODEBOOK& share, int overwrite) {
  if (detail::ProcessCount() == 1) {
    WritePartitioning(name, partitioning, share, overwrite);
    return;
  }
  const detail::Boundary boundary;
  if (partitioning.TSsize != share.CodebookSize)
    ErrorExit("ERROR: Partitioning is not for this training set (%d != %d).\n", partitioning.TSsize,
              share.CodebookSize);
  const int whole = WholeCount(share);
  if (detail::ProcessRank() != 0) {
    SendLines(partitioning, share);
    return;
  }
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  detail::WritePartitioningHeader(file, partitioning, whole);
  detail::WriteVectorLines(file, partitioning, share);
  ReceiveLines(file);
  CloseFile(file);
}

void SumPartitionTotals(PARTITIONING& partitioning) {
  if (!detail::Distributed()) return;
  // Per partition its totals and its size, each summed modulo 2^64: the low
  // 32 bits of the int fields wrap as the records do.
  const int dimension = std::max(partitioning.Dimension, 0);
  const long per = 2 + dimension;
  auto* words = allocate_array<std::uint64_t>(per * partitioning.PartitionCount);
  detail::SumRows(
      words, partitioning.PartitionCount, per,
      [&](long p, std::uint64_t* slot) {
        detail::PackTotals(partitioning.CC[p], dimension, slot);
        slot[1 + dimension] = detail::ToWord(partitioning.PartitionSize[p]);
      },
      [&](long p, const std::uint64_t* slot) {
        detail::UnpackTotals(slot, dimension, partitioning.CC[p]);
        partitioning.PartitionSize[p] = detail::IntOfWord(slot[1 + dimension]);
      });
  deallocate(words);
}

}  // namespace talivo
