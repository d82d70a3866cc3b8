// Fuzz target: the vector set and partitioning readers on a pipe that
// delivers the file in small pieces.
//
// Input layout: byte 0 bits 0 to 3 give the piece size less one (1 to 16
// bytes), bit 4 chooses the partitioning reader (against the training set
// of three vectors) instead of the vector set reader.  The rest is the file.
// Each piece is written only when the reader has taken the one before, so
// that every read of the stream ends at a piece boundary: numbers, lines,
// names and elements are cut at every place the input allows.  Reading the
// same bytes from a pipe must give the same record as from a regular file.
#include <sys/ioctl.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_support.h"

namespace {

using talivo::CODEBOOK;
using talivo::PARTITIONING;
using talivo::fuzz::Fail;

const CODEBOOK& TrainingSet() { return talivo::fuzz::SmallTrainingSet(); }

// Writes `bytes` into the pipe piece by piece, each piece once the pipe is
// empty again, and closes the writing end; stops early when told to.
class Feeder {
 public:
  Feeder(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {
    int fds[2];
    if (pipe(fds) != 0) Fail("no pipe\n");
    read_ = fds[0];
    write_ = fds[1];
    thread_ = std::thread([this] { Run(); });
  }
  ~Feeder() {
    stop_ = true;
    thread_.join();
    close(read_);
  }
  std::string Name() const { return "/dev/fd/" + std::to_string(read_); }

 private:
  void Run() {
    for (std::size_t at = 0; at < bytes_.size() && !stop_;) {
      int waiting = 0;
      if (ioctl(read_, FIONREAD, &waiting) != 0) break;
      if (waiting > 0) {
        std::this_thread::yield();
        continue;
      }
      const std::size_t n = std::min(piece_, bytes_.size() - at);
      if (write(write_, bytes_.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
    }
    close(write_);
  }

  std::string_view bytes_;
  std::size_t piece_;
  int read_ = -1;
  int write_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

void CheckSameSets(const CODEBOOK& a, const CODEBOOK& b) {
  if (std::strcmp(a.Versionstr, b.Versionstr) != 0 || a.BlockSizeX != b.BlockSizeX ||
      a.BlockSizeY != b.BlockSizeY || a.CodebookSize != b.CodebookSize ||
      a.TotalFreq != b.TotalFreq || a.BytesPerElement != b.BytesPerElement ||
      a.Attribute1 != b.Attribute1 || a.Attribute2 != b.Attribute2 ||
      a.Attribute3 != b.Attribute3 || std::strcmp(a.Description, b.Description) != 0)
    Fail("pipe and file give different headers\n");
  const int dimension = talivo::VectorDimension(a);
  for (int i = 0; i < a.CodebookSize; ++i) {
    const talivo::BOOKNODE& x = a.Book[i];
    const talivo::BOOKNODE& y = b.Book[i];
    if (x.Freq != y.Freq || (x.Name == nullptr) != (y.Name == nullptr) ||
        (x.Name != nullptr && std::strcmp(x.Name, y.Name) != 0))
      Fail("pipe and file give different entry %d\n", i);
    for (int k = 0; k < dimension; ++k)
      if (x.Vector[k] != y.Vector[k]) Fail("pipe and file give different entry %d\n", i);
  }
}

}  // namespace

void FuzzSetUp() { TrainingSet(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  if (size == 0) return 0;
  const std::size_t piece = (data[0] & 15u) + 1;
  const bool partitioning = (data[0] & 16u) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file = fz::InWorkDir(partitioning ? "in.pa" : "in.cb");
  fz::WriteFileBytes(file, bytes);
  fz::MarkBalance();

  if (partitioning) {
    PARTITIONING fromPipe{};
    {
      Feeder feeder(bytes, piece);
      talivo::ReadPartitioning(feeder.Name(), fromPipe, TrainingSet());
    }
    PARTITIONING fromFile{};
    talivo::ReadPartitioning(file, fromFile, TrainingSet());
    if (fromPipe.PartitionCount != fromFile.PartitionCount ||
        std::strcmp(fromPipe.Description, fromFile.Description) != 0)
      Fail("pipe and file give different partitionings\n");
    for (int v = 0; v < fromFile.TSsize; ++v)
      if (fromPipe.Map[v] != fromFile.Map[v]) Fail("pipe and file differ at vector %d\n", v);
    talivo::FreePartitioning(fromPipe);
    talivo::FreePartitioning(fromFile);
  } else {
    CODEBOOK fromPipe{};
    {
      Feeder feeder(bytes, piece);
      talivo::ReadCodebook(feeder.Name(), fromPipe);
    }
    CODEBOOK fromFile{};
    talivo::ReadCodebook(file, fromFile);
    CheckSameSets(fromPipe, fromFile);
    talivo::FreeCodebook(fromPipe);
    talivo::FreeCodebook(fromFile);
  }
  fz::CheckBalance("stream");
  fz::ClearWorkDir();
  return 0;
}
