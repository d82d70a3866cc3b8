// File access, integer encodings, file-name rules and the bit stream.
//
// Every file of the system is opened with OpenFile and closed with CloseFile
// (a plain fclose works too).  A handle is fully buffered with 4096 bytes that
// are released when the handle is closed.  Output is safe against failures:
//   - a regular output file is written as an unnamed file of its directory
//     (O_TMPFILE) and linked into place only when it has been closed
//     successfully (a file being replaced: linked to a temporary name that
//     is renamed over it), so that the output name never holds a partial
//     file, a file being replaced keeps its old content until then, and a
//     process killed while it writes leaves nothing; the file is synced
//     before the link and its directory after it, so that after a crash of
//     the machine the name holds the old or the whole new file, and a
//     failing sync is a write error that keeps the old file;
//   - where the file system has no unnamed files, the output is written
//     under the temporary name from the start;
//   - after RemoveOutputsOnSignals (the programs call it first), SIGINT,
//     SIGTERM, SIGHUP and SIGPIPE (when their action is the default one)
//     remove the temporary files of unfinished outputs, then take their
//     default action; a caller that embeds the library keeps its own
//     signal handling;
//   - when the process ends with an error while an output is open, its
//     temporary file is removed;
//   - an existing output that is not a regular file (a device, a FIFO) is
//     written in place and never removed or renamed over;
//   - an output named by a symbolic link replaces the file the link points
//     to, and the link stays.
// Every failure prints a message beginning with "ERROR" on standard output
// and ends the process with status -1, or goes to the error handler of
// <talivo/memctrl.h>; the failures to open, write, sync or rename a file are
// of the kind ErrorKind::File.  When a handler throws, a handle that the
// caller opened stays open: AbandonFile closes it.
#ifndef TALIVO_FILE_H
#define TALIVO_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace talivo {

// ---------------------------------------------------------------------------
// File access
// ---------------------------------------------------------------------------

// Modes of OpenFile.
inline constexpr int kModeWrite = 0;
inline constexpr int kModeRead = 1;

// Size of the stream buffer of every handle that OpenFile returns.
inline constexpr int kFileBufferSize = 4096;

// Installs the removal of unfinished outputs' temporary files on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE, for the signals whose action is still the
// default one: for programs, which call it before anything else.  Once is
// enough; later calls change nothing.
void RemoveOutputsOnSignals();

// 1 when the file can be opened for reading, else 0.
int ExistFile(const std::string& name);

// Mode 1 opens an existing file for reading.  Mode 0 creates a file for
// writing; an existing file is replaced only when `overwrite` is 1.  Never
// returns on failure.
std::FILE* OpenFile(const std::string& name, int mode, int overwrite);

// Closes a handle of OpenFile.  For an output this is where the file gets its
// name; a failed write, flush, close or rename ends the process with a
// message that names the file.
void CloseFile(std::FILE* file);

// Handles and held outputs belong to the context (<talivo/memctrl.h>) of
// the thread that opened them: a file scope abandons only its context's, and
// HoldOutputs holds only the outputs its context closes.
//
// Outputs that belong together.  After HoldOutputs, CloseFile completes and
// syncs each output but keeps it unnamed (or under its temporary name), and
// PutHeldOutputsInPlace puts them all in place at once: when one cannot be
// put in place, the others are taken back where the file system allows
// (names exchanged, not renamed over), and the process ends with the write
// error of that file.  An error exit or a signal before removes them all, so
// that the old files stay together.
void HoldOutputs();
void PutHeldOutputsInPlace();

// Gives up the outputs held so far (their files are removed, the
// output names keep what they held) and ends the holding: for a caller whose
// error handler threw between HoldOutputs and PutHeldOutputsInPlace.
void DiscardHeldOutputs() noexcept;

// Closes a handle of OpenFile without finishing it: an output's unfinished
// file is removed and the output name keeps what it held.  Reports nothing.
void AbandonFile(std::FILE* file) noexcept;

// The boundary of an operation for its files: when the scope is left by an
// exception, every handle opened while it lived and still open is abandoned.
class FileScope {
 public:
  FileScope() noexcept;
  ~FileScope();
  FileScope(const FileScope&) = delete;
  FileScope& operator=(const FileScope&) = delete;

 private:
  const void* context_;  // whose handles it abandons
  std::uint64_t first_;  // the serial number of the first handle of the scope
  int exceptions_;
};

// The name a handle of OpenFile was opened with ("" for other streams).
std::string FileNameOf(std::FILE* file);

// Ends the process with the write-error message for the file of `file`.
[[noreturn]] void WriteError(std::FILE* file);

// Checked output: a failed write ends the process with the write-error
// message.
void WriteByte(std::FILE* file, int byte);
void WriteFormatted(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The bytes between the read position and the end of a regular file, or -1
// when the stream is not a regular file.
std::int64_t BytesLeftInFile(std::FILE* file);

// ---------------------------------------------------------------------------
// Several bytes at a time
// ---------------------------------------------------------------------------

// The bytes, written as that many WriteByte calls would write them.
void WriteBytes(std::FILE* file, const char* data, std::size_t size);

// ---------------------------------------------------------------------------
// Integer encodings
// ---------------------------------------------------------------------------

// `width` bytes, the most significant first, taken as unsigned bytes and
// built up in 32 bits (for widths above 4 the last four bytes count).  The
// end of the file before `width` bytes ends the process.
int ReadIntegerFromFile(std::FILE* file, int width);

// `width` bytes, the least significant first (for widths above 4 the first
// four bytes count).  The end of the file before `width` bytes ends the
// process.
int ReadLittleEndianIntegerFromFile(std::FILE* file, int width);

// Writes `value` in `width` bytes, the most significant first, in two's
// complement.  At widths 0 to 3 a positive value that does not fit ends the
// process; at widths above 4 the leading bytes hold the sign extension.
void WriteIntegerToFile(std::FILE* file, int value, int width);

// `count` values, each as the single-value operation above reads or writes
// it, in order: the same bytes, and a premature end or a value that does not
// fit is reported at the same value, after the same bytes.
void ReadIntegersFromFile(std::FILE* file, int width, int* values, int count);
void ReadLittleEndianIntegersFromFile(std::FILE* file, int width, int* values, int count);
void WriteIntegersToFile(std::FILE* file, const int* values, int count, int width);

// ---------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------

// The source name up to its first ".".
void PickFileName(const std::string& source, std::string& target);

// Appends "." and the extension when the last path component ("/" or
// backslash) has no ".".
void CheckFileName(std::string& name, std::string_view extension);

// The letter in upper case when it is an ASCII letter 'a' to 'z', else the
// character itself: the case rule of file names and option letters.
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// 1 when the names are equal with ASCII letters compared without case.
int EqualFileNames(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Bit stream
// ---------------------------------------------------------------------------

// Values of any bit width packed into the bytes of a file: a value's bits
// lowest first, each byte filled from its most significant bit down.  One
// record serves either writing or reading.
//
//   stream        bytes of the file in order; within a byte, bit 7 first
//   value of n    its bit 0, bit 1, .. bit n-1, each the next bit of the stream
//   FlushOutput   0 bits up to the next byte boundary
//
// Example: OutputValue(s, 5, 3) then OutputValue(s, 1, 2) then FlushOutput
// gives one byte 1 0 1 1 0 0 0 0 (bit 7 .. bit 0) = 0xB0.
struct BITSTREAM {
  std::FILE* File;  // owned by the caller
  int BitCount;     // bits collected (writing) or still to deliver (reading)
  int ByteBuffer;   // collected bits, or the current byte with the next bit in bit 7
};

void InitializeBitStream(BITSTREAM& stream, std::FILE* file);

// Appends the n lowest bits of the value (n <= 0: nothing).
void OutputValue(BITSTREAM& stream, int value, int n);

// Writes the collected bits, padded with 0 bits to a full byte.
void FlushOutput(BITSTREAM& stream);

// Reads n bits; bit k of the result is the k-th bit read (only the first 32
// bits count).  Every bit missing at the end of the file prints
// "Unexpected EOF in input file." and counts as 1.
int InputValue(BITSTREAM& stream, int n);

// Drops the bits left of the current byte.
void FlushInput(BITSTREAM& stream);

}  // namespace talivo

#endif  // TALIVO_FILE_H
