// File access (the overwrite rule, temporary outputs, in-place devices and
// FIFOs, failures while writing), integer encodings and file-name rules.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <talivo/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/privilege.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using namespace std::string_literals;
using testing::ChildResult;
using ::testing::ElementsAre;
using testing::FileExists;
using ::testing::IsEmpty;
using testing::ReadBytes;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteBytes;

// Writes the bytes through the library, one byte at a time.
void WriteEach(std::FILE* file, const std::string& bytes) {
  // Passing '\xFF' without the cast would hand the library -1 where char is signed; the cast keeps
  // each value in 0 to 255, which fits a width of one byte.
  for (const char c : bytes) WriteIntegerToFile(file, static_cast<unsigned char>(c), 1);
}

// Returns only after the close, so a caller can check the directory at once. A refusal by the
// library ends the process, so tests that expect one run it in a child.
void WriteOutput(const std::string& name, const std::string& bytes, int overwrite) {
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  WriteEach(file, bytes);
  CloseFile(file);
}

// Follows symbolic links, so the result describes the file at the end of a chain. EXPECT is used
// because ASSERT needs a function returning void; after a failed call the caller gets a zeroed
// structure, whose mode matches no file type.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Describes the name itself: a symbolic link is reported as a link, where StatOf would report its
// target. Tests use the two together to show that a link is still a link and still leads to the
// same kind of file.
struct stat LstatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The message is compared whole, to the last byte, and is expected on standard output, with
// standard error empty. Callers therefore spell out the line end where there is one; the message
// for an invalid file mode has none.
void ExpectError(const ChildResult& result, const std::string& message) {
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, message);
  EXPECT_EQ(result.err, "");
}

// Sets the umask for the lifetime of the guard.
class UmaskGuard {
 public:
  // umask returns the mask it replaces, which is the only way the old one is learnt here. The mask
  // belongs to the whole process, so it affects every file created while the guard lives, not just
  // those of the library.
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }
  // A copy would restore the mask a second time when it is destroyed, possibly over a mask set in
  // between.
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t saved_;
};

// The two ways of writing an output: unnamed until it is finished, and, as
// on a file system without unnamed files, under a temporary name (test
// builds only, through the fault hooks' environment variable).
struct Way {
  const char* label;
  bool named;
};
#ifdef TALIVO_FAULT_HOOKS
constexpr Way kWays[] = {{"Unnamed", false}, {"Named", true}};
#else
constexpr Way kWays[] = {{"Unnamed", false}};
#endif

// Sets the way for the lifetime of the guard, for this process and its children.
class WayGuard {
 public:
  explicit WayGuard(const Way& way) {
    if (way.named) ::setenv("TALIVO_TEST_NAMED_OUTPUTS", "1", 1);
  }
  ~WayGuard() { ::unsetenv("TALIVO_TEST_NAMED_OUTPUTS"); }
  WayGuard(const WayGuard&) = delete;
  WayGuard& operator=(const WayGuard&) = delete;
};

// The size of the one file that this process holds open in `directory`
// without a name there, or -1 when there is none or more than one.
long long UnnamedSize(const std::string& directory) {
  long long size = -1;
  std::vector<ino_t> files;  // the anchor and the descriptor written through are one file
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  const std::string deleted = " (deleted)";
  while (const dirent* entry = ::readdir(listing)) {
    const std::string fd = "/proc/self/fd/" + std::string(entry->d_name);
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(fd.c_str(), link.data(), link.size() - 1);
    if (length <= 0) continue;
    link.resize(static_cast<std::size_t>(length));
    if (link.rfind(directory + "/", 0) != 0 || !link.ends_with(deleted)) continue;
    struct stat info {};
    if (::stat(fd.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (std::find(files.begin(), files.end(), info.st_ino) == files.end())
      files.push_back(info.st_ino);
    size = info.st_size;
  }
  ::closedir(listing);
  return files.size() == 1 ? size : -1;
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

TEST(OpenFile, MissingFileForReadingEndsRun) {
  TempDir dir;
  const std::string name = dir / "absent.ts";
  // OpenFile ends the process on an error, so the call runs in a child and this process lives on
  // to look at the directory. The overwrite flag is 1 and must not matter for reading: no file may
  // be created.
  ExpectError(RunInChild([&] { OpenFile(name, kModeRead, 1); }),
              "ERROR: Cannot find the file: " + name + "\n");
  EXPECT_THAT(dir.Names(), IsEmpty());
}

TEST(OpenFile, InvalidModeIsRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  WriteBytes(dir / "old", "keep");
  // The overwrite flag is 1 in these calls, so a mode wrongly treated as writing would be free to
  // replace "old" or to create "new"; the listing and the content below would show either.
  for (const int mode : {2, -1}) {
    for (const char* file : {"old", "new"}) {
      SCOPED_TRACE(std::to_string(mode) + " " + file);
      ExpectError(RunInChild([&] { OpenFile(dir / file, mode, 1); }),
                  "ERROR: Invalid file mode:" + std::to_string(mode));
      EXPECT_THAT(dir.Names(), ElementsAre("old"));
      EXPECT_EQ(ReadBytes(dir / "old"), "keep");
    }
  }
}

TEST(OpenFile, ExistingOutputIsKeptUnlessOverwriteIsOne) {
  TempDir dir;
  const std::string name = dir / "out.cb";
  // The s suffix keeps all 11 bytes; as a plain C string the content would end at the zero byte,
  // and the comparison below would miss whatever follows it.
  WriteBytes(name, "old\0content"s);
  // Only the value 1 permits replacing. 2 and -1 are nonzero, so a plain test for truth in the
  // library would fail here.
  for (const int overwrite : {0, 2, -1}) {
    SCOPED_TRACE(overwrite);
    ExpectError(RunInChild([&] { OpenFile(name, kModeWrite, overwrite); }),
                "ERROR: File already exists: " + name + "\n");
    EXPECT_EQ(ReadBytes(name), "old\0content"s);
    EXPECT_THAT(dir.Names(), ElementsAre("out.cb"));
  }
}

TEST(OpenFile, OverwriteOneReplacesTheFileWhenItIsClosed) {
  struct Case {
    const char* label;
    bool plainClose;
    std::string bytes;
  };
  const Case cases[] = {
      {"CloseFile", false, "new\0bytes"s},
      {"fclose", true, "new\0bytes"s},
      {"EmptyReplacement", false, ""},
  };
  for (const Way& way : kWays) {
    const WayGuard guard(way);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.label) + " " + c.label);
      TempDir dir;
      const std::string name = dir / "out.cb";
      WriteBytes(name, "the old content");
      std::FILE* file = OpenFile(name, kModeWrite, 1);
      WriteEach(file, c.bytes);
      std::fflush(file);
      EXPECT_EQ(ReadBytes(name), "the old content") << "replaced before the close";
      if (c.plainClose) {
        EXPECT_EQ(std::fclose(file), 0);
      } else {
        CloseFile(file);
      }
      EXPECT_EQ(ReadBytes(name), c.bytes);
      EXPECT_THAT(dir.Names(), ElementsAre("out.cb")) << "a temporary file is left";
    }
  }
}

// The output is an unnamed file of its directory, held in a 4096-byte
// buffer; it gets its name only at the close, and nothing else appears.
TEST(OpenFile, NewOutputIsFullyBufferedAndUnnamedUntilTheClose) {
  TempDir dir;
  const std::string name = dir / "out.pa";
  std::FILE* file = OpenFile(name, kModeWrite, 0);
  WriteEach(file, std::string(100, 'a'));
  EXPECT_THAT(dir.Names(), IsEmpty());
  EXPECT_EQ(UnnamedSize(dir.path()), 0) << "no unnamed file, or the stream is not fully buffered";
  WriteEach(file, std::string(3996, 'b'));
  EXPECT_EQ(UnnamedSize(dir.path()), 0) << "the buffer holds less than 4096 bytes";
  WriteEach(file, "c");
  EXPECT_EQ(UnnamedSize(dir.path()), 4096) << "the buffer is not 4096 bytes";
  EXPECT_THAT(dir.Names(), IsEmpty());
  CloseFile(file);
  EXPECT_EQ(UnnamedSize(dir.path()), -1) << "the unnamed file is still open";
  EXPECT_THAT(dir.Names(), ElementsAre("out.pa"));
  EXPECT_EQ(ReadBytes(name), std::string(100, 'a') + std::string(3996, 'b') + "c");
}

// Where files cannot be unnamed, the output is written under a temporary
// name and held in a 4096-byte buffer; it gets its name only at the close.
#ifdef TALIVO_FAULT_HOOKS
TEST(OpenFile, NewOutputIsFullyBufferedUnderATemporaryNameWithoutUnnamedFiles) {
  const WayGuard guard(kWays[1]);
  TempDir dir;
  const std::string name = dir / "out.pa";
  std::FILE* file = OpenFile(name, kModeWrite, 0);
  WriteEach(file, std::string(100, 'a'));
  const std::vector<std::string> names = dir.Names();
  ASSERT_EQ(names.size(), 1u);
  const std::string temporary = names[0];
  EXPECT_THAT(temporary, ::testing::StartsWith(".talivo-" + std::to_string(::getpid()) + "-"));
  EXPECT_THAT(temporary, ::testing::EndsWith(".tmp"));
  EXPECT_EQ(StatOf(dir / temporary).st_size, 0) << "the stream is not fully buffered";
  WriteEach(file, std::string(3996, 'b'));
  EXPECT_EQ(StatOf(dir / temporary).st_size, 0) << "the buffer holds less than 4096 bytes";
  WriteEach(file, "c");
  EXPECT_EQ(StatOf(dir / temporary).st_size, 4096) << "the buffer is not 4096 bytes";
  EXPECT_FALSE(FileExists(name));
  CloseFile(file);
  EXPECT_THAT(dir.Names(), ElementsAre("out.pa"));
  EXPECT_EQ(ReadBytes(name), std::string(100, 'a') + std::string(3996, 'b') + "c");
}
#endif

TEST(OpenFile, NewAndReplacedFilesGetModeFromUmask) {
  for (const Way& way : kWays) {
    const WayGuard wayGuard(way);
    TempDir dir;
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
      SCOPED_TRACE(std::string(way.label) + " " + std::to_string(mask));
      const std::string fresh = dir / ("new" + std::to_string(mask));
      const std::string replaced = dir / ("old" + std::to_string(mask));
      WriteBytes(replaced, "old");
      ASSERT_EQ(::chmod(replaced.c_str(), 0600), 0);
      {
        const UmaskGuard guard(mask);
        WriteOutput(fresh, "x", 0);
        WriteOutput(replaced, "y", 1);
      }
      EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0666 & ~mask);
      EXPECT_EQ(StatOf(replaced).st_mode & 07777, 0666 & ~mask);
    }
  }
}

TEST(OpenFile, OutputThatCannotBeCreatedEndsRun) {
  struct Case {
    const char* name;
    int overwrite;
    const char* message;
  };
  const std::string tooLong(256, 'o');  // one byte beyond the longest name of a directory entry
  // With flag 0 the check for an existing file comes first, so "sub" is reported as existing; with
  // flag 1 that check is passed and the directory itself is the obstacle. A missing parent gives
  // the same message with either flag. The entries for the long name only point into tooLong,
  // which must outlive this array.
  const Case cases[] = {
      {"missing/out.cb", 0, "ERROR: Couldn't open the file: "},
      {"missing/out.cb", 1, "ERROR: Couldn't open the file: "},
      {tooLong.c_str(), 0, "ERROR: Couldn't open the file: "},
      {"new/", 1, "ERROR: Couldn't open the file: "},
      {"sub", 1, "ERROR: Couldn't open the file: "},  // a directory is never replaced
      {"sub", 0, "ERROR: File already exists: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.overwrite));
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
    const std::string name = dir / c.name;
    ExpectError(RunInChild([&] { OpenFile(name, kModeWrite, c.overwrite); }),
                c.message + name + "\n");
    // Neither the output nor a temporary file may remain after the refusal; "sub" was made by the
    // test itself.
    EXPECT_THAT(dir.Names(), ElementsAre("sub"));
    EXPECT_TRUE(S_ISDIR(StatOf(dir / "sub").st_mode));
  }
}

// An output named by a symbolic link goes to the file the link points to (a
// chain of links followed to its end); the links stay links.
TEST(OpenFile, OutputThroughSymbolicLinkReplacesItsTarget) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.label);
    const WayGuard guard(way);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0777), 0);
    WriteBytes(dir / "data/old.cb", "old");
    ASSERT_EQ(::symlink("data/old.cb", (dir / "link.cb").c_str()), 0);
    ASSERT_EQ(::symlink("link.cb", (dir / "chain.cb").c_str()), 0);
    ASSERT_EQ(::symlink("data/new.cb", (dir / "dangling.cb").c_str()), 0);

    ExpectError(RunInChild([&] { OpenFile(dir / "chain.cb", kModeWrite, 0); }),
                "ERROR: File already exists: " + dir / "chain.cb" + "\n");
    WriteOutput(dir / "chain.cb", "replaced", 1);
    // A link to a file not yet there counts as no file, as opening its name would.
    WriteOutput(dir / "dangling.cb", "created", 0);

    EXPECT_EQ(ReadBytes(dir / "data/old.cb"), "replaced");
    EXPECT_EQ(ReadBytes(dir / "data/new.cb"), "created");
    for (const char* link : {"link.cb", "chain.cb", "dangling.cb"})
      EXPECT_TRUE(S_ISLNK(LstatOf(dir / link).st_mode)) << link;
    EXPECT_THAT(dir.Names(), ElementsAre("chain.cb", "dangling.cb", "data", "link.cb"));
    std::vector<std::string> data;  // no temporary file left beside the targets
    for (const auto& entry : std::filesystem::directory_iterator(dir / "data"))
      data.push_back(entry.path().filename().string());
    std::sort(data.begin(), data.end());
    EXPECT_THAT(data, ElementsAre("new.cb", "old.cb"));
  }
}

// A file its reader may not open is absent for ExistFile but still keeps an
// output of its name from being replaced without the overwrite flag.  The
// checks that need the permission to count run without the superuser's
// rights, in a child that owns the directory.
TEST(OpenFile, UnreadableFileCountsAsExisting) {
  if (!testing::CanRunUnprivileged())
    GTEST_SKIP() << "cannot run a child without the superuser's rights, who can read every file";
  TempDir dir;
  const std::string name = dir / "locked.cb";
  WriteBytes(name, "secret");
  testing::HandOverToUnprivileged(dir.path());
  // Mode 0 denies reading even to the owner, though not to the superuser, which is why the checks
  // below run without those rights.
  ASSERT_EQ(::chmod(name.c_str(), 0), 0);

  // The result is printed in the child and compared here through its captured output, since a
  // variable set in the child would not change in this process.
  const ChildResult probe =
      testing::RunUnprivileged([&] { std::printf("exists %d", ExistFile(name)); });
  EXPECT_EQ(probe.status, testing::kReturnedNormally);
  EXPECT_EQ(probe.out, "exists 0");
  // The same file that ExistFile has just reported as absent must still block the output, so the
  // overwrite rule cannot rest on ExistFile alone.
  ExpectError(testing::RunUnprivileged([&] { OpenFile(name, kModeWrite, 0); }),
              "ERROR: File already exists: " + name + "\n");
  EXPECT_THAT(dir.Names(), ElementsAre("locked.cb"));
  // Gives the permission back so that this process can read the file whichever user it runs as,
  // and see that the refused run left it unchanged.
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  EXPECT_EQ(ReadBytes(name), "secret");

  // Takes the permission away again. Replacing must still work, because renaming over a file needs
  // write permission on its directory, not on the file.
  ASSERT_EQ(::chmod(name.c_str(), 0), 0);
  const ChildResult replaced = testing::RunUnprivileged([&] { WriteOutput(name, "new", 1); });
  EXPECT_EQ(replaced.status, testing::kReturnedNormally);
  EXPECT_EQ(replaced.out + replaced.err, "");
  EXPECT_THAT(dir.Names(), ElementsAre("locked.cb"));
  EXPECT_EQ(ReadBytes(name), "new");
}

// Opening and closing many handles, with either close, releases every stream
// buffer (checked by the leak detector of the sanitize build).
TEST(OpenFile, ManyHandlesAreOpenedAndClosed) {
  TempDir dir;
  const std::string name = dir / "out";
  // Even rounds close the output with CloseFile and the input with std::fclose, odd rounds the
  // other way round, so each close is used on both kinds of stream. Reading back the round's own
  // number shows that the latest output took the name.
  for (int i = 0; i < 200; ++i) {
    std::FILE* output = OpenFile(name, kModeWrite, 1);
    WriteIntegerToFile(output, i, 4);
    std::FILE* input = nullptr;
    if (i % 2 == 0) {
      CloseFile(output);
      input = OpenFile(name, kModeRead, 0);
      EXPECT_EQ(ReadIntegerFromFile(input, 4), i);
      std::fclose(input);
    } else {
      ASSERT_EQ(std::fclose(output), 0);
      input = OpenFile(name, kModeRead, 0);
      EXPECT_EQ(ReadIntegerFromFile(input, 4), i);
      CloseFile(input);
    }
  }
  EXPECT_THAT(dir.Names(), ElementsAre("out"));
}

// A name far longer than any fixed buffer: messages carry it whole, and a
// long path of short components is opened, written and read.
TEST(OpenFile, LongNamesAreUsedWhole) {
  TempDir dir;
  // The opening fails for two reasons, the missing directory and a component longer than a
  // directory entry may be. What is checked is that each message repeats more than 10000
  // characters without cutting them.
  const std::string longName = dir / "missing/" + std::string(10000, 'n') + ".cb";
  ExpectError(RunInChild([&] { OpenFile(longName, kModeRead, 0); }),
              "ERROR: Cannot find the file: " + longName + "\n");
  ExpectError(RunInChild([&] { OpenFile(longName, kModeWrite, 1); }),
              "ERROR: Couldn't open the file: " + longName + "\n");

  std::string path = dir.path();
  // 15 levels of 201 characters, separator included, add 3015 to the path. Each component stays
  // below the limit of 255 and the whole path below the 4096 of Linux, so the opening must
  // succeed.
  for (int level = 0; level < 15; ++level) {
    path += "/" + std::string(200, static_cast<char>('a' + level));
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  }
  const std::string name = path + "/out.cb";
  ASSERT_GT(name.size(), 3000u);
  WriteOutput(name, "deep", 0);
  EXPECT_EQ(ReadBytes(name), "deep");
  std::FILE* file = OpenFile(name, kModeRead, 0);
  // The four bytes of "deep" are 0x64 0x65 0x65 0x70, read with the first one highest.
  EXPECT_EQ(ReadIntegerFromFile(file, 4), 0x64656570);
  CloseFile(file);
}

TEST(ExistFile, TellsWhetherTheNameCanBeOpenedForReading) {
  TempDir dir;
  // An empty file counts as existing: what matters is whether the name opens, not what it holds.
  WriteBytes(dir / "present", "");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
  EXPECT_EQ(ExistFile(dir / "present"), 1);
  EXPECT_EQ(ExistFile(dir / "absent"), 0);
  EXPECT_EQ(ExistFile(dir / "absent/x"), 0);
  EXPECT_EQ(ExistFile(""), 0);
  // A directory can be opened for reading on this platform.
  EXPECT_EQ(ExistFile(dir / "sub"), 1);
  // Asking about a name must not create it, so "absent" is missing from the list.
  EXPECT_THAT(dir.Names(), ElementsAre("present", "sub"));
}

// ---------------------------------------------------------------------------
// Non-regular outputs and failures while writing
// ---------------------------------------------------------------------------

// The devices are reached through links in the test directory, so that a
// fault that removed or renamed over the output could never hit the device.
TEST(OpenFile, DeviceOutputIsWrittenInPlace) {
  TempDir dir;
  const std::string name = dir / "null";
  ASSERT_EQ(::symlink("/dev/null", name.c_str()), 0);
  // The flag has to be 1, since a device that is already there counts as an existing file, as the
  // refusal further down shows.
  WriteOutput(name, "discarded", 1);
  // The link check alone would pass if the device had been lost, and the device check alone if the
  // link had been replaced by a device; together they show that both are untouched.
  EXPECT_TRUE(S_ISLNK(LstatOf(name).st_mode));
  EXPECT_TRUE(S_ISCHR(StatOf(name).st_mode));
  EXPECT_THAT(dir.Names(), ElementsAre("null"));
  ExpectError(RunInChild([&] { OpenFile(name, kModeWrite, 0); }),
              "ERROR: File already exists: " + name + "\n");
  EXPECT_TRUE(S_ISCHR(StatOf(name).st_mode));
}

TEST(OpenFile, WriteFailureOnDeviceEndsRun) {
  TempDir dir;
  const std::string name = dir / "full";
  // Every write to /dev/full fails for lack of space, while opening it succeeds, so the error
  // arises only when the buffer is passed on.
  ASSERT_EQ(::symlink("/dev/full", name.c_str()), 0);
  // 10 bytes fail at the close; 5000 bytes fail when the buffer is written.
  for (const int count : {10, 5000}) {
    SCOPED_TRACE(count);
    const ChildResult result = RunInChild([&] {
      std::FILE* file = OpenFile(name, kModeWrite, 1);
      // With 5000 bytes the buffer of 4096 overflows inside this call and the run ends here; with
      // 10 the bytes only wait in the buffer, and CloseFile is the first to meet the error. Both
      // must give the same message.
      WriteEach(file, std::string(static_cast<std::size_t>(count), 'x'));
      CloseFile(file);
    });
    ExpectError(result, "ERROR: Couldn't write the file: " + name + "\n");
    EXPECT_TRUE(S_ISLNK(LstatOf(name).st_mode));
    EXPECT_TRUE(S_ISCHR(StatOf(name).st_mode));
    EXPECT_THAT(dir.Names(), ElementsAre("full"));
  }
}

TEST(OpenFile, FifoOutputIsWrittenInPlace) {
  TempDir dir;
  const std::string name = dir / "pipe";
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing waits until some process or thread opens it for reading, so the
  // reader has to be started before WriteOutput is called.
  std::thread reader([&] {
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buffer[256];
    ssize_t got = 0;
    // read gives 0 once the writer has closed its end, which ends the loop; the output must
    // therefore really be closed, or the join below would wait forever.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
  });
  WriteOutput(name, "through\0the pipe"s, 1);
  // The join also makes it valid to look at `received`, which the thread has been changing until
  // then.
  reader.join();
  EXPECT_EQ(received, "through\0the pipe"s);
  EXPECT_TRUE(S_ISFIFO(LstatOf(name).st_mode));
  EXPECT_THAT(dir.Names(), ElementsAre("pipe"));
  // No reader is left by now, so a blocking open for writing would hang; the refusal has to come
  // before the FIFO is opened.
  ExpectError(RunInChild([&] { OpenFile(name, kModeWrite, 0); }),
              "ERROR: File already exists: " + name + "\n");
  EXPECT_TRUE(S_ISFIFO(LstatOf(name).st_mode));
}

// The run ends (or the output fails) while a regular output is open: nothing
// appears under the output name, a replaced file keeps its old content and
// no temporary file is left.  Write failures come from a file size limit.
TEST(OpenFile, UnfinishedOutputLeavesNoPartialFile) {
  const std::string tooBig =
      "ERROR: Vector element value is too big (256). Increase bytes/elem ratio.\n";
  const std::string cannotWrite = "ERROR: Couldn't write the file: ";
  struct Case {
    const char* label;
    bool replacing;
    rlim_t sizeLimit;  // 0: none
    int count;         // bytes written
    bool tooBigValue;  // then a value too big for one byte
    bool plainClose;
    int status;
    std::string message;  // followed by the name and a line end when it names the file
    bool namesFile;
  };
  const Case cases[] = {
      {"NewTooBigValue", false, 0, 10, true, false, 255, tooBig, false},
      {"ReplacedTooBigValue", true, 0, 10, true, false, 255, tooBig, false},
      {"NewWriteFails", false, 1000, 5000, false, false, 255, cannotWrite, true},
      {"ReplacedWriteFails", true, 1000, 5000, false, false, 255, cannotWrite, true},
      {"NewFailsAtClose", false, 1000, 2000, false, false, 255, cannotWrite, true},
      {"ReplacedFailsAtClose", true, 1000, 2000, false, false, 255, cannotWrite, true},
      {"NewFailsAtPlainClose", false, 1000, 2000, false, true, testing::kReturnedNormally, "",
       false},
      {"ReplacedFailsAtPlainClose", true, 1000, 2000, false, true, testing::kReturnedNormally, "",
       false},
  };
  for (const Way& way : kWays) {
    const WayGuard guard(way);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.label) + " " + c.label);
      TempDir dir;
      const std::string name = dir / "out.cb";
      if (c.replacing) WriteBytes(name, "old content");
      const ChildResult result = RunInChild([&] {
        if (c.sizeLimit != 0) {
          std::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{c.sizeLimit, RLIM_INFINITY};
          ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::FILE* file = OpenFile(name, kModeWrite, 1);
        WriteEach(file, std::string(static_cast<std::size_t>(c.count), 'x'));
        if (c.tooBigValue) WriteIntegerToFile(file, 256, 1);
        if (c.plainClose) {
          std::fclose(file);
        } else {
          CloseFile(file);
        }
      });
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, c.namesFile ? c.message + name + "\n" : c.message);
      EXPECT_EQ(result.err, "");
      if (c.replacing) {
        EXPECT_THAT(dir.Names(), ElementsAre("out.cb"));
        EXPECT_EQ(ReadBytes(name), "old content");
      } else {
        EXPECT_THAT(dir.Names(), IsEmpty());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Bytes left
// ---------------------------------------------------------------------------

TEST(BytesLeftInFile, CountsFromTheReadPosition) {
  TempDir dir;
  WriteBytes(dir / "in", "0123456789");
  WriteBytes(dir / "empty", "");
  std::FILE* file = OpenFile(dir / "in", kModeRead, 0);
  EXPECT_EQ(BytesLeftInFile(file), 10);
  // The characters '0', '1' and '2' are 0x30, 0x31 and 0x32.
  EXPECT_EQ(ReadIntegerFromFile(file, 3), 0x303132);
  EXPECT_EQ(BytesLeftInFile(file), 7);
  // The count follows the stream, not the file descriptor, whose position may already be at the
  // end because of buffering: 7 left, 6 after one getc, and 7 again once the byte is pushed back.
  const int next = std::getc(file);
  EXPECT_EQ(BytesLeftInFile(file), 6);
  EXPECT_EQ(std::ungetc(next, file), next);
  EXPECT_EQ(BytesLeftInFile(file), 7);
  // A width of 7 is wider than an int but still consumes 7 bytes; only the position matters here,
  // so the value is dropped.
  ReadIntegerFromFile(file, 7);
  EXPECT_EQ(BytesLeftInFile(file), 0);
  CloseFile(file);
  file = OpenFile(dir / "empty", kModeRead, 0);
  EXPECT_EQ(BytesLeftInFile(file), 0);
  CloseFile(file);
}

TEST(BytesLeftInFile, IsMinusOneForStreamsThatAreNoRegularFile) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int holder = ::open(fifo.c_str(), O_RDWR);  // a writer, so that opening does not wait
  ASSERT_GE(holder, 0);
  // The bytes wait in the FIFO, so the getc below has something to read and does not block.
  ASSERT_EQ(::write(holder, "abc", 3), 3);
  std::FILE* file = OpenFile(fifo, kModeRead, 0);
  EXPECT_EQ(BytesLeftInFile(file), -1);
  // Asking for the bytes left must not consume any: the first byte is still 'a'.
  EXPECT_EQ(std::getc(file), 'a');
  EXPECT_EQ(BytesLeftInFile(file), -1);
  CloseFile(file);
  ::close(holder);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A stream that OpenFile did not open is accepted as well. It owns ends[0] from here on, so
  // fclose closes that end and only ends[1] is left to close by hand.
  std::FILE* pipe = ::fdopen(ends[0], "rb");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(BytesLeftInFile(pipe), -1);
  std::fclose(pipe);
  ::close(ends[1]);
}

// ---------------------------------------------------------------------------
// Integer encodings
// ---------------------------------------------------------------------------

// Each input is followed by "Z" to show that exactly `width` bytes are read.
TEST(IntegerEncoding, ReadsBothByteOrdersAsUnsignedBytes) {
  struct Case {
    std::string bytes;
    int width;
    int bigEndian;
    int littleEndian;
  };
  // FF FF FF FE is 0xFFFFFFFE, or -2, with the first byte highest and 0xFEFFFFFF, or -16777217,
  // with it lowest. Narrower widths are never sign-extended: 80 alone is 128. Widths of 0 and
  // below read nothing and give 0. Literals with zero bytes need the s suffix to keep their full
  // length.
  const Case cases[] = {
      {"\x01\x02", 2, 258, 513},
      {"\xFF\xFF", 2, 65535, 65535},
      {"\xFF\xFF\xFF\xFE", 4, -2, -16777217},
      {"\x80", 1, 128, 128},
      {"\x12\x34\x56", 3, 0x123456, 0x563412},
      {"\x7F\x00\x00\x01"s, 4, 0x7F000001, 0x0100007F},
      {"\x00\x80"s, 2, 128, 32768},
      {"", 0, 0, 0},
      {"", -1, 0, 0},
  };
  TempDir dir;
  const std::string name = dir / "in";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes) + " width " + std::to_string(c.width));
    WriteBytes(name, c.bytes + "Z");
    std::FILE* file = OpenFile(name, kModeRead, 0);
    EXPECT_EQ(ReadIntegerFromFile(file, c.width), c.bigEndian);
    EXPECT_EQ(std::getc(file), 'Z');
    CloseFile(file);
    // Opened afresh so that the second byte order starts at the same first byte.
    file = OpenFile(name, kModeRead, 0);
    EXPECT_EQ(ReadLittleEndianIntegerFromFile(file, c.width), c.littleEndian);
    EXPECT_EQ(std::getc(file), 'Z');
    CloseFile(file);
  }
}

TEST(IntegerEncoding, BigEndianReaderKeepsTheLastFourBytesOfWideIntegers) {
  TempDir dir;
  // AA and BB are shifted out as later bytes arrive, which leaves 01 02 03 04. All 6 bytes are
  // still consumed, so the next one is 'Z'.
  WriteBytes(dir / "in", "\xAA\xBB\x01\x02\x03\x04Z");
  std::FILE* file = OpenFile(dir / "in", kModeRead, 0);
  EXPECT_EQ(ReadIntegerFromFile(file, 6), 0x01020304);
  EXPECT_EQ(std::getc(file), 'Z');
  CloseFile(file);
}

TEST(IntegerEncoding, PrematureEndEndsRun) {
  struct Case {
    std::string bytes;
    int width;
    bool littleEndian;
  };
  // The end is met after none, one or three of the bytes wanted. The last case has a width above
  // 4, where the leading bytes do not count for the value but must be present all the same.
  const Case cases[] = {
      {"\x01", 2, false},        {"\x01", 2, true},  {"", 1, false},
      {"\x01\x02\x03", 4, true}, {"\x01", 5, false},
  };
  TempDir dir;
  const std::string name = dir / "in";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes) + " width " + std::to_string(c.width));
    WriteBytes(name, c.bytes);
    ExpectError(RunInChild([&] {
                  std::FILE* file = OpenFile(name, kModeRead, 0);
                  if (c.littleEndian) {
                    ReadLittleEndianIntegerFromFile(file, c.width);
                  } else {
                    ReadIntegerFromFile(file, c.width);
                  }
                }),
                "ERROR: premature end of file\n");
  }
}

TEST(IntegerEncoding, WriterChecksTheRangeOfNarrowWidths) {
  struct Case {
    int value;
    int width;
    bool refused;
    std::string bytes;
  };
  // Below width 4 a value above the largest unsigned one is refused: 255 fits one byte, 256 does
  // not, and at width 0 only 0 or less passes. Negative values are never refused and are cut to
  // their low bytes, so INT_MIN at width 1 becomes a single zero byte. A width of -1 writes
  // nothing and checks nothing, so 5 is accepted there.
  const Case cases[] = {
      {255, 1, false, "\xFF"},
      {256, 1, true, ""},
      {-1, 1, false, "\xFF"},
      {INT_MIN, 1, false, "\x00"s},
      {0, 0, false, ""},
      {1, 0, true, ""},
      {-7, 0, false, ""},
      {5, -1, false, ""},
      {65535, 2, false, "\xFF\xFF"},
      {65536, 2, true, ""},
      {-2, 2, false, "\xFF\xFE"},
      {16777215, 3, false, "\xFF\xFF\xFF"},
      {16777216, 3, true, ""},
      {INT_MAX, 3, true, ""},
      {300, 4, false, "\x00\x00\x01\x2C"s},
      {INT_MAX, 4, false, "\x7F\xFF\xFF\xFF"},
      {-2, 4, false, "\xFF\xFF\xFF\xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
    TempDir dir;
    const std::string name = dir / "out";
    if (c.refused) {
      ExpectError(RunInChild([&] {
                    std::FILE* file = OpenFile(name, kModeWrite, 0);
                    WriteIntegerToFile(file, c.value, c.width);
                    CloseFile(file);
                  }),
                  "ERROR: Vector element value is too big (" + std::to_string(c.value) +
                      "). Increase bytes/elem ratio.\n");
      // The run ended before the close, so neither the output nor its temporary file may remain.
      EXPECT_THAT(dir.Names(), IsEmpty());
    } else {
      std::FILE* file = OpenFile(name, kModeWrite, 0);
      WriteIntegerToFile(file, c.value, c.width);
      CloseFile(file);
      EXPECT_EQ(ReadBytes(name), c.bytes);
    }
  }
}

TEST(IntegerEncoding, WideIntegersRoundTripWithSignExtension) {
  const int values[] = {0, 1, -1, 300, -300, INT_MAX, INT_MIN, -123456789};
  TempDir dir;
  const std::string name = dir / "wide";
  for (int width = 5; width <= 8; ++width) {
    SCOPED_TRACE(width);
    std::FILE* file = OpenFile(name, kModeWrite, 1);
    for (const int value : values) WriteIntegerToFile(file, value, width);
    CloseFile(file);

    const std::string bytes = ReadBytes(name);
    // Fatal on failure, since the substr calls below rely on the file having this length.
    ASSERT_EQ(bytes.size(), std::size(values) * static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < std::size(values); ++i) {
      // Unsigned, so that the shifts below take the bytes of negative values as plain bits.
      const auto value = static_cast<std::uint32_t>(values[i]);
      // The bytes beyond four repeat the sign. For -300 at width 6 the expected bytes are FF FF
      // from here, then FF FF FE D4 from the loop below.
      std::string expected(static_cast<std::size_t>(width - 4), values[i] < 0 ? '\xFF' : '\0');
      for (const int shift : {24, 16, 8, 0}) expected += static_cast<char>((value >> shift) & 0xFF);
      EXPECT_EQ(bytes.substr(i * static_cast<std::size_t>(width), static_cast<std::size_t>(width)),
                expected)
          << values[i];
    }
    file = OpenFile(name, kModeRead, 0);
    // The reader keeps the last four bytes, so it drops just the sign bytes that the writer put in
    // front and every int comes back unchanged.
    for (const int value : values) EXPECT_EQ(ReadIntegerFromFile(file, width), value);
    EXPECT_EQ(std::getc(file), EOF);
    CloseFile(file);
  }
}

// ---------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------

TEST(FileNames, PickFileNameCutsAtTheFirstDot) {
  // The first dot of the whole name counts, also one in a directory part: "dir.x/in.cb" gives
  // "dir". A name that starts with a dot gives an empty result, and one without a dot is copied
  // whole.
  const std::pair<std::string, std::string> cases[] = {
      {"in.cb", "in"},        {"a.b.c", "a"},   {"name", "name"}, {"data.old.cb", "data"},
      {"dir.x/in.cb", "dir"}, {"d/in", "d/in"}, {".hidden", ""},  {"", ""},
      {"d\\x.y\\in", "d\\x"}, {"in.", "in"},
  };
  for (const auto& [source, expected] : cases) {
    // Starts with other text, longer than the results, to show that the target is replaced and not
    // appended to or partly kept.
    std::string target = "previous content of the buffer";
    PickFileName(source, target);
    EXPECT_EQ(target, expected) << source;
  }
}

TEST(FileNames, CheckFileNameAddsExtensionWhenLastComponentHasNone) {
  // The last component begins after the last slash or backslash, whichever comes later, and a dot
  // anywhere in it counts as an extension, even as its first or last character. Dots in directory
  // parts do not: "d.x/out" becomes "d.x/out.pa". An empty last component, as in "dir/", gets the
  // bare extension.
  const std::pair<std::string, std::string> cases[] = {
      {"out", "out.pa"},
      {"out.cb", "out.cb"},
      {"d.x/out", "d.x/out.pa"},
      {"d.x\\out", "d.x\\out.pa"},
      {"", ".pa"},
      {"out.", "out."},
      {"dir/", "dir/.pa"},
      {"dir\\", "dir\\.pa"},
      {"a\\b.c", "a\\b.c"},
      {".x", ".x"},
      {"a.b/c\\d", "a.b/c\\d.pa"},
  };
  for (const auto& [name, expected] : cases) {
    std::string buffer = name;
    CheckFileName(buffer, "pa");
    EXPECT_EQ(buffer, expected) << name;
  }
}

TEST(FileNames, EqualFileNamesIgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    int equal;
  };
  // Names are compared as text, not as paths: "./in.ts" differs from "in.ts", and a slash differs
  // from a backslash.
  const Case cases[] = {
      {"Data.TS", "data.ts", 1},
      {"data.ts", "data.tsx", 0},
      {"", "", 1},
      {"", "a", 0},
      {"azAZ", "AZaz", 1},
      {"a", "b", 0},
      {"[", "{", 0},  // differ only in the case bit, but are no letters
      {"@^", "`~", 0},
      {"\xE4", "\xC4", 0},  // bytes above 127 are compared unchanged
      {"\xE4x", "\xE4X", 1},
      {"./in.ts", "in.ts", 0},
      {"d/in.ts", "d\\in.ts", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b));
    EXPECT_EQ(EqualFileNames(c.a, c.b), c.equal);
    // Asked both ways, since the answer must not depend on which name is the shorter or comes
    // first.
    EXPECT_EQ(EqualFileNames(c.b, c.a), c.equal);
  }
}

TEST(FileNames, LongNamesAreNeitherCutNorOverrun) {
  // The base holds no dot, so the one added by CheckFileName is the first and PickFileName cuts
  // exactly there, giving the base back.
  const std::string base = std::string(5000, 'x') + "/" + std::string(4999, 'y');
  ASSERT_EQ(base.size(), 10000u);
  std::string name = base;
  CheckFileName(name, "ts");
  EXPECT_EQ(name, base + ".ts");
  std::string target;
  PickFileName(name, target);
  EXPECT_EQ(target, base);
  // Converted here by hand, so that the expected spelling does not come from the library code
  // under test.
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  EXPECT_EQ(EqualFileNames(name, upper), 1);
  // Changes only the last of 10003 characters, so the comparison has to reach the end to notice
  // it. The check after it does the same for a name longer by one character.
  upper.back() = 'X';
  EXPECT_EQ(EqualFileNames(name, upper), 0);
  EXPECT_EQ(EqualFileNames(name, name + "s"), 0);
}

// ---------------------------------------------------------------------------
// Runs of integers
// ---------------------------------------------------------------------------

// What the big-endian reader gives back for values written at `width`:
// the low bytes of narrow widths, the value itself from width 4 on.
std::vector<int> BigEndianReadBack(std::vector<int> values, int width) {
  // The mask keeps the low bytes, so -7919 at width 1 comes back as 17. The shift is made only
  // below width 4, where it is 24 at most; 32 would be too far for an int.
  for (int& value : values)
    if (width < 4) value = width <= 0 ? 0 : value & ((1 << (8 * width)) - 1);
  return values;
}

// The run forms give the bytes and values of one call per integer, for runs
// that cross block boundaries of the stream at every alignment (a prefix of
// 0 to 2 bytes shifts them).  Each file ends with "Z" to show that the run
// reads exactly its bytes.
TEST(IntegerRuns, SameAsOneCallPerInteger) {
  TempDir dir;
  // At width 2 this makes 6002 bytes and so passes the 4096-byte block; at width 7 it makes 21007
  // and passes several.
  const int count = 3001;
  for (const int width : {-1, 0, 1, 2, 3, 4, 5, 7}) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
      // The largest value the width takes, 0 where nothing is written. The remainder is at most
      // top - 1 and i % 2 adds at most 1, so top itself is never exceeded; the test for 0 keeps
      // the remainder from dividing by zero. With i up to 3000 the products stay within an int.
      const int top = width >= 4 ? INT_MAX : width > 0 ? (1 << (8 * width)) - 1 : 0;
      // Values that fit the width, and negative ones, which every width takes.
      values.push_back(i % 5 == 0 ? -i * 7919 : top == 0 ? 0 : (i * 104729) % top + i % 2);
    }
    // A prefix of 1 puts integers of width 2 or 4 at odd offsets, so that one of them lies across
    // the boundary at 4096 instead of ending on it.
    for (const std::size_t prefix : {0, 1, 2}) {
      SCOPED_TRACE("width " + std::to_string(width) + " prefix " + std::to_string(prefix));
      std::FILE* file = OpenFile(dir / "runs", kModeWrite, 1);
      WriteEach(file, std::string(prefix, 'p'));
      WriteIntegersToFile(file, values.data(), count, width);
      WriteEach(file, "Z");
      CloseFile(file);
      file = OpenFile(dir / "single", kModeWrite, 1);
      WriteEach(file, std::string(prefix, 'p'));
      for (const int value : values) WriteIntegerToFile(file, value, width);
      WriteEach(file, "Z");
      CloseFile(file);
      const std::string bytes = ReadBytes(dir / "runs");
      // Compared inside ASSERT_TRUE, so a difference does not print thousands of bytes. Both files
      // are read below as one, which is only right once they are known to be equal.
      ASSERT_TRUE(bytes == ReadBytes(dir / "single"));

      for (const bool littleEndian : {false, true}) {
        // Filled with 99 so that elements left untouched are noticed. This matters for widths 0
        // and -1, where no bytes are read but each element must still be set to 0.
        std::vector<int> run(count, 99);
        std::vector<int> single;
        file = OpenFile(dir / "runs", kModeRead, 0);
        for (std::size_t k = 0; k < prefix; ++k) std::getc(file);
        if (littleEndian)
          ReadLittleEndianIntegersFromFile(file, width, run.data(), count);
        else
          ReadIntegersFromFile(file, width, run.data(), count);
        EXPECT_EQ(std::getc(file), 'Z');
        CloseFile(file);
        // The same file is read again one integer at a time, and those results serve as the
        // reference for the run.
        file = OpenFile(dir / "runs", kModeRead, 0);
        for (std::size_t k = 0; k < prefix; ++k) std::getc(file);
        for (int i = 0; i < count; ++i)
          single.push_back(littleEndian ? ReadLittleEndianIntegerFromFile(file, width)
                                        : ReadIntegerFromFile(file, width));
        CloseFile(file);
        EXPECT_EQ(run, single) << (littleEndian ? "little-endian" : "big-endian");
        // The writer puts the highest byte first, so only the big-endian reader can be checked
        // against the values written; the other order is compared with the single reads alone.
        if (!littleEndian) {
          EXPECT_EQ(run, BigEndianReadBack(values, width));
        }
      }
    }
  }
}

// A run that meets the end of the file, or a value that does not fit, ends
// the process at that integer, also when it lies across a block boundary.
TEST(IntegerRuns, EndOfFileAndValueTooBigInTheMiddle) {
  TempDir dir;
  const std::string name = dir / "in";
  // 4097 bytes: 2048 integers of width 2 and one byte of the next.
  WriteBytes(name, std::string(4097, '\x01'));
  for (const bool littleEndian : {false, true}) {
    ExpectError(RunInChild([&] {
                  std::vector<int> values(3000);
                  std::FILE* file = OpenFile(name, kModeRead, 0);
                  if (littleEndian)
                    ReadLittleEndianIntegersFromFile(file, 2, values.data(), 3000);
                  else
                    ReadIntegersFromFile(file, 2, values.data(), 3000);
                  // Reached only if the call returns after the short read. The text would then be
                  // part of the child's output and make the comparison with the bare error message
                  // fail.
                  std::printf("returned");
                }),
                "ERROR: premature end of file\n");
  }
  std::vector<int> values(3000, 7);
  // The 2048 integers before it fill exactly one block, so the refused value is the first of the
  // next.
  values[2048] = 65536;  // bytes 4096 and 4097
  ExpectError(RunInChild([&] {
                std::FILE* file = OpenFile(dir / "out", kModeWrite, 0);
                WriteIntegersToFile(file, values.data(), 3000, 2);
                std::printf("returned");
              }),
              "ERROR: Vector element value is too big (65536). Increase bytes/elem ratio.\n");
  // The output must not appear, even though 2048 integers had been accepted before the run ended.
  EXPECT_THAT(dir.Names(), ElementsAre("in"));
}

// Bytes given at once are written as one WriteByte each would write them.
TEST(WriteBytes, ManyBytesAcrossBlocks) {
  TempDir dir;
  std::string bytes;
  // The pattern takes all 256 byte values before it repeats, so high bytes and zeros are covered
  // too. The two bytes written first shift the data against the blocks, and 17 bytes more than
  // three blocks leave a partly filled one at the end.
  for (int i = 0; i < 3 * kFileBufferSize + 17; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::FILE* file = OpenFile(dir / "out", kModeWrite, 0);
  WriteEach(file, "ab");
  // Qualified because the plain name means the test helper of the same name, brought in by the
  // using declaration at the top.
  talivo::WriteBytes(file, bytes.data(), bytes.size());
  // A length of 0 must add nothing: the "Z" written next has to follow the last data byte
  // directly.
  talivo::WriteBytes(file, "", 0);
  WriteEach(file, "Z");
  CloseFile(file);
  EXPECT_TRUE(ReadBytes(dir / "out") == "ab" + bytes + "Z");
}

}  // namespace
}  // namespace talivo
