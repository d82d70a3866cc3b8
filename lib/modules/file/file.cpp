// Opening and closing files.
//
// A handle is a stdio stream over a file descriptor of our own (a cookie
// stream), so that the stream buffer, the temporary name of an output and the
// failure of any write are known to this layer, and so that even a plain
// fclose releases the buffer and puts a finished output into place.
//
// A regular output replaces its file durably: the data are synced before the
// file gets its name and the directory after it, so that after a crash of
// the machine the name holds either the old file or the whole new one.  A
// sync that fails is a write error, and the old file stays.
//
// An output is written as an unnamed file of the target's directory
// (O_TMPFILE), so that a process killed while it writes, even by a signal
// that no handler sees, leaves nothing behind: the kernel drops the file with
// its last descriptor.  Only when it is finished is it linked: straight to
// its name when that is free, else to a temporary name that then replaces
// the old file, so that a name of our own lives only while the outputs are
// put into place.  Where the file system has no unnamed files, the output is
// written under that temporary name from the start, and a signal that ends
// the process removes it (signal_cleanup.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "file/signal_cleanup.h"
#include "memctrl/context.h"
#include "memctrl/fault_hooks.h"

namespace talivo {

namespace {

struct Stream {
  std::FILE* file = nullptr;
  int fd = -1;
  char* buffer = nullptr;  // the 4096-byte stream buffer, from the general heap
  std::string name;        // the name the caller gave
  std::string temporary;   // the name an output is written under, when it has one
  std::string target;      // the file a finished output replaces: the name, links followed
  bool writing = false;
  bool failed = false;             // a write has failed: the output must not be put into place
  int signalSlot = -1;             // the temporary file's slot for its removal on a signal
  std::uint64_t serial = 0;        // the order of opening, for the file scopes
  const CONTEXT* owner = nullptr;  // the context that opened it (null: the default one)
  int anchor = -1;                 // an unnamed output: an O_PATH descriptor that keeps it
};

// Whether an output goes into place at its close (else it is written in place).
bool Replacing(const Stream& stream) { return !stream.temporary.empty() || stream.anchor >= 0; }

void CloseAnchor(int& anchor) {
  if (anchor >= 0) ::close(anchor);
  anchor = -1;
}

std::atomic<std::uint64_t> nextSerial{0};

// Every handle that is open, of every context, for the name in messages and
// for the removal of unfinished outputs when the process ends with an error.
// Contexts on several threads open and close files at once: the list has a
// lock.
std::mutex streamsLock;
std::vector<Stream*>& OpenStreams() {
  static std::vector<Stream*> streams;
  return streams;
}

Stream* Find(std::FILE* file) {
  const std::lock_guard<std::mutex> guard(streamsLock);
  for (Stream* stream : OpenStreams())
    if (stream->file == file) return stream;
  return nullptr;
}

void Forget(Stream* stream) {
  {
    const std::lock_guard<std::mutex> guard(streamsLock);
    auto& streams = OpenStreams();
    streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
  }
  std::free(stream->buffer);
  delete stream;
}

// A finished output on its way into place: synced, unnamed or under its
// temporary name.
struct Finished {
  std::string name;       // as the caller gave it, for messages
  std::string temporary;  // where it is, if it has a name
  std::string target;     // what it replaces
  int signalSlot = -1;
  int anchor = -1;  // an unnamed output
};

// A context's holding: whether its finished outputs wait for
// PutHeldOutputsInPlace, and those waiting, in the order they were closed.
struct HeldState final : detail::LayerState {
  HeldState();
  ~HeldState() override;
  bool holding = false;
  std::vector<Finished> outputs;
};

// The holdings of every context, for the removal at an error exit.
std::vector<HeldState*>& Holdings() {
  static std::vector<HeldState*> holdings;
  return holdings;
}

HeldState::HeldState() {
  const std::lock_guard<std::mutex> guard(streamsLock);
  Holdings().push_back(this);
}

HeldState::~HeldState() {
  const std::lock_guard<std::mutex> guard(streamsLock);
  auto& holdings = Holdings();
  holdings.erase(std::remove(holdings.begin(), holdings.end(), this), holdings.end());
}

HeldState& Held() { return detail::LayerStateOf<HeldState>(detail::LAYER::Files); }

// Runs when the process ends with an error: an output that was being written
// is incomplete, and one that waits for the others would leave a set that
// does not belong together, so their temporary files go and the output names
// keep what they held before.  The lock is not taken: the thread that ends
// the process may hold it.
void RemoveUnfinishedOutputs() {
  for (const Stream* stream : OpenStreams())
    if (!stream->temporary.empty()) ::unlink(stream->temporary.c_str());
  for (const HeldState* held : Holdings())
    for (const Finished& output : held->outputs)
      if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
}

ssize_t ReadCookie(void* cookie, char* data, std::size_t size) {
  const Stream& stream = *static_cast<Stream*>(cookie);
  for (;;) {
    const ssize_t count = ::read(stream.fd, data, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

ssize_t WriteCookie(void* cookie, const char* data, std::size_t size) {
  Stream& stream = *static_cast<Stream*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    fault::KillPoint();         // test builds only
    if (fault::WriteFails()) {  // test builds only
      errno = EIO;
      stream.failed = true;
      break;
    }
    const ssize_t count = ::write(stream.fd, data + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      stream.failed = true;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

int SeekCookie(void* cookie, off64_t* position, int whence) {
  const Stream& stream = *static_cast<Stream*>(cookie);
  const off64_t result = ::lseek64(stream.fd, *position, whence);
  if (result < 0) return -1;
  *position = result;
  return 0;
}

// The directory part of a name, with its final "/" ("" for none).
std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

bool SyncDescriptor(int fd) {
  if (fault::WriteFails()) {  // test builds only
    errno = EIO;
    return false;
  }
  return ::fsync(fd) == 0;
}

// Makes the entries of the directory of `name` durable.  A file system that
// cannot sync a directory (EINVAL) keeps its entries by other means.
bool SyncDirectoryOf(const std::string& name) {
  const std::string directory = DirectoryOf(name);
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = SyncDescriptor(fd) || errno == EINVAL;
  return ::close(fd) == 0 && synced;
}

// How an output went into place, so that it can be undone.
struct Placement {
  bool exchanged = false;  // the old file is at the temporary name
  bool wasNew = false;     // there was no old file
};

// The name `temporary` for a new file in the directory of `name`, with its
// slot for the removal on a signal; a name that the file system already has
// is passed over.  `create` makes the file under the name and returns false
// with errno set when it cannot.
template <typename Create>
bool NameTemporary(const std::string& name, std::string& temporary, int& signalSlot,
                   Create create) {
  const std::string directory = DirectoryOf(name);
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = directory + ".talivo-" + std::to_string(::getpid()) + "-" +
                std::to_string(serial.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    // The slot only after the creation: a name that exists may be another's.
    if (create(temporary)) {
      signalSlot = PrepareRemovalOnSignal(temporary);
      return true;
    }
    if (errno != EEXIST) break;
  }
  temporary.clear();
  return false;
}

// Links the unnamed file of `anchor` to `name`.  Through /proc any process
// may link a file it created unnamed; the descriptor itself needs a
// privilege (AT_EMPTY_PATH), which is tried where /proc is not mounted.
bool LinkAnchor(int anchor, const std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(anchor);
  if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return ::linkat(anchor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// An unnamed output gets the target's name when that is free, which leaves
// nothing to undo but the new name; when an old file is there, it gets a
// temporary name that then takes the old file's place.
bool Link(Finished& output, Placement& placement) {
  if (fault::WriteFails()) {  // test builds only
    errno = EIO;
    return false;
  }
  if (LinkAnchor(output.anchor, output.target)) {
    placement.wasNew = true;
    return true;
  }
  if (errno != EEXIST) return false;
  return NameTemporary(
      output.target, output.temporary, output.signalSlot,
      [&](const std::string& temporary) { return LinkAnchor(output.anchor, temporary); });
}

// Where the file system allows, the temporary and the target names are
// exchanged, so that the old file is still at hand under the temporary name
// until the directory is synced; otherwise the temporary is renamed over it.
bool Swap(Finished& output, Placement& placement) {
  if (output.anchor >= 0) {
    if (!Link(output, placement)) return false;
    if (placement.wasNew) return true;
  }
  const char* temporary = output.temporary.c_str();
  const char* target = output.target.c_str();
  if (fault::WriteFails()) {  // test builds only
    errno = EIO;
    return false;
  }
  placement.exchanged = ::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0;
  if (placement.exchanged) return true;
  // ENOENT: there is no old file; anything else: no exchange on this file system.
  placement.wasNew = errno == ENOENT;
  return std::rename(temporary, target) == 0;
}

// Gives the target its old file back, where that is still possible: an old
// file that a rename replaced is gone, and the whole new file stays.
void Undo(const Finished& output, const Placement& placement) {
  if (placement.exchanged) {
    ::renameat2(AT_FDCWD, output.temporary.c_str(), AT_FDCWD, output.target.c_str(),
                RENAME_EXCHANGE);
  } else if (placement.wasNew) {
    ::unlink(output.target.c_str());
  }
}

// Puts finished outputs in place together: all of them, or (where the names
// could be exchanged) none, the old files kept.  Returns the index of the
// output that failed, or -1.  Every temporary name is gone afterwards.
int PutInPlace(std::span<Finished> outputs) {
  fault::KillPoint();  // test builds only
  std::vector<Placement> placements(outputs.size());
  std::size_t swapped = 0;
  int failed = -1;
  while (swapped < outputs.size() && Swap(outputs[swapped], placements[swapped])) ++swapped;
  if (swapped < outputs.size()) failed = static_cast<int>(swapped);
  for (std::size_t i = 0; failed < 0 && i < outputs.size(); ++i)
    if (!SyncDirectoryOf(outputs[i].target)) failed = static_cast<int>(i);
  if (failed >= 0)
    for (std::size_t i = 0; i < swapped; ++i) Undo(outputs[i], placements[i]);
  // The old files after a successful exchange, the new ones after a failure.
  for (Finished& output : outputs) {
    if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
    CancelRemovalOnSignal(output.signalSlot);
    CloseAnchor(output.anchor);
  }
  if (failed < 0) fault::KillPoint();  // test builds only
  return failed;
}

// Called by fclose after the last flush.  An output without failures is
// synced and gets its name; a failed one is removed.
int CloseCookie(void* cookie) {
  Stream* stream = static_cast<Stream*>(cookie);
  const bool replacing = Replacing(*stream);
  bool ok = !stream->failed;
  if (ok && replacing) fault::KillPoint();  // test builds only
  if (ok && replacing && !SyncDescriptor(stream->fd)) ok = false;
  if (::close(stream->fd) != 0) ok = false;
  if (replacing) {
    Finished output{stream->name, stream->temporary, stream->target, stream->signalSlot,
                    stream->anchor};
    if (!ok) {
      if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
      CancelRemovalOnSignal(output.signalSlot);
      CloseAnchor(output.anchor);
    } else if (Held().holding) {
      Held().outputs.push_back(output);  // still removed on a signal or an error exit
    } else {
      ok = PutInPlace({&output, 1}) < 0;
    }
  }
  Forget(stream);
  return ok ? 0 : -1;
}

// Wraps a descriptor into a fully buffered handle and registers it.
std::FILE* Attach(Stream* stream, const char* mode) {
  const cookie_io_functions_t functions{ReadCookie, WriteCookie, SeekCookie, CloseCookie};
  std::FILE* file = fopencookie(stream, mode, functions);
  if (file == nullptr) {
    ::close(stream->fd);
    if (!stream->temporary.empty()) ::unlink(stream->temporary.c_str());
    CancelRemovalOnSignal(stream->signalSlot);
    CloseAnchor(stream->anchor);
    const std::string name = stream->name;
    delete stream;
    ErrorExit(mode[0] == 'r' ? "ERROR: Cannot find the file: %s\n"
                             : "ERROR: Couldn't open the file: %s\n",
              name.c_str());
  }
  stream->file = file;
  stream->serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
  stream->owner = BoundContext();
  stream->buffer = static_cast<char*>(std::malloc(kFileBufferSize));
  std::setvbuf(file, stream->buffer, _IOFBF, kFileBufferSize);
  const std::lock_guard<std::mutex> guard(streamsLock);
  OpenStreams().push_back(stream);
  return file;
}

std::FILE* OpenForReading(const std::string& name) {
  const ErrorKindScope kind(ErrorKind::File);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ErrorExit("ERROR: Cannot find the file: %s\n", name.c_str());
  return Attach(new Stream{nullptr, fd, nullptr, name, "", "", false, false}, "rb");
}

// The file an output of this name finally replaces.  Symbolic links are
// followed, as opening the name for writing would follow them, so that the
// file a link points to gets the output and the link stays a link (also when
// it points to a file that does not exist yet).
std::string FollowLinks(const std::string& name) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit for one path
  std::string current = name;
  for (int depth = 0; depth < kMaxLinks; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length <= 0 || length >= PATH_MAX) return current;
    link.resize(static_cast<std::size_t>(length));
    current = link[0] == '/' ? link : DirectoryOf(current) + link;
  }
  return current;
}

// Whether the name itself allows a new file: the temporary file has a short
// name of its own, so a name too long for its directory would otherwise fail
// only when the finished output is renamed into place.
bool NameAllowsNewFile(const std::string& name) {
  if (name.size() >= PATH_MAX) return false;
  const std::string directory = DirectoryOf(name);
  const std::size_t length = name.size() - directory.size();
  if (length == 0) return false;  // "dir/" names a directory
  const long limit = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  return limit < 0 || length <= static_cast<std::size_t>(limit);
}

// The file an output is written to, in the directory of its target, created
// as a plain create would create it (mode 0666 less the umask): unnamed, with
// its anchor, where the file system allows, else under a temporary name.
void CreateOutput(Stream& stream) {
  const std::string directory = DirectoryOf(stream.target);
  if (!fault::UnnamedOutputsRefused()) {  // test builds only
    stream.fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (stream.fd >= 0) {
      // The anchor outlives the descriptor written through, so that the
      // close, which may report a late write error, comes before the link.
      const std::string path = "/proc/self/fd/" + std::to_string(stream.fd);
      stream.anchor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
      if (stream.anchor >= 0) return;
      ::close(stream.fd);
      stream.fd = -1;
    }
  }
  // No unnamed files here (EOPNOTSUPP, EISDIR or EINVAL from older kernels),
  // or no /proc to link them by: today's errors, such as a directory that
  // cannot be written, come from the named file.
  NameTemporary(
      stream.target, stream.temporary, stream.signalSlot, [&](const std::string& temporary) {
        stream.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return stream.fd >= 0;
      });
}

std::FILE* OpenForWriting(const std::string& name, int overwrite) {
  const ErrorKindScope kind(ErrorKind::File);
  // A file that exists counts even when it cannot be read, so that it is
  // never replaced without the overwrite flag.
  struct stat info {};
  const bool found = ::stat(name.c_str(), &info) == 0;
  if ((found || ExistFile(name)) && overwrite != 1)
    ErrorExit("ERROR: File already exists: %s\n", name.c_str());

  static const bool registered = std::at_quick_exit(RemoveUnfinishedOutputs) == 0;
  (void)registered;
  Held();  // made here, not in the close that may need it
  auto* stream = new Stream{nullptr, -1, nullptr, name, "", FollowLinks(name), true, false};
  if (found && !S_ISREG(info.st_mode)) {
    // A device or a FIFO cannot be replaced; it is written in place.
    stream->fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else if (found || NameAllowsNewFile(stream->target)) {
    CreateOutput(*stream);
  }
  if (stream->fd < 0) {
    delete stream;
    ErrorExit("ERROR: Couldn't open the file: %s\n", name.c_str());
  }
  return Attach(stream, "wb");
}

[[noreturn]] void ReportWriteError(const std::string& name) {
  const ErrorKindScope kind(ErrorKind::File);
  ErrorExit("ERROR: Couldn't write the file: %s\n", name.c_str());
}

}  // namespace

int ExistFile(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}

std::FILE* OpenFile(const std::string& name, int mode, int overwrite) {
  if (mode == kModeWrite) return OpenForWriting(name, overwrite);
  if (mode == kModeRead) return OpenForReading(name);
  ErrorExit("ERROR: Invalid file mode:%d", mode);
}

void CloseFile(std::FILE* file) {
  const Stream* stream = Find(file);
  const bool writing = stream == nullptr || stream->writing;
  const std::string name = stream != nullptr ? stream->name : "";
  if (std::fclose(file) != 0 && writing) ReportWriteError(name);
}

void HoldOutputs() { Held().holding = true; }

void PutHeldOutputsInPlace() {
  HeldState& held = Held();
  held.holding = false;
  std::vector<Finished> outputs = std::move(held.outputs);
  held.outputs.clear();
  const int failed = PutInPlace(outputs);
  if (failed >= 0) ReportWriteError(outputs[static_cast<std::size_t>(failed)].name);
}

void AbandonFile(std::FILE* file) noexcept {
  Stream* stream = Find(file);
  if (stream != nullptr) stream->failed = true;  // an output is removed, not put in place
  std::fclose(file);
}

FileScope::FileScope() noexcept
    : context_(BoundContext()),
      first_(nextSerial.load(std::memory_order_relaxed)),
      exceptions_(std::uncaught_exceptions()) {}

FileScope::~FileScope() {
  if (std::uncaught_exceptions() <= exceptions_) return;
  std::vector<std::FILE*> opened;
  {
    const std::lock_guard<std::mutex> guard(streamsLock);
    for (const Stream* stream : OpenStreams())
      if (stream->serial >= first_ && stream->owner == context_) opened.push_back(stream->file);
  }
  for (std::FILE* file : opened) AbandonFile(file);
}

void DiscardHeldOutputs() noexcept {
  HeldState& held = Held();
  held.holding = false;
  for (Finished& output : held.outputs) {
    if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
    CancelRemovalOnSignal(output.signalSlot);
    CloseAnchor(output.anchor);
  }
  held.outputs.clear();
}

void RemoveOutputsOnSignals() { InstallRemovalOnSignals(); }

std::string FileNameOf(std::FILE* file) {
  const Stream* stream = Find(file);
  return stream != nullptr ? stream->name : "";
}

void WriteError(std::FILE* file) { ReportWriteError(FileNameOf(file)); }

std::int64_t BytesLeftInFile(std::FILE* file) {
  const Stream* stream = Find(file);
  const int fd = stream != nullptr ? stream->fd : ::fileno(file);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const off64_t position = ::ftello64(file);
  if (position < 0) return -1;
  return std::max<std::int64_t>(0, info.st_size - position);
}

}  // namespace talivo
