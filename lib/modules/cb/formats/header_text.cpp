// The text part of the file headers: lines, numbers, separators.
#include "cb/formats/header_text.h"

#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "cb/internal.h"
#include "file/stream_buffer.h"

namespace talivo::detail {

namespace {

bool IsWhiteSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit of the base, or -1.
int DigitValue(int c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

constexpr std::int64_t kBeyondInt = std::int64_t{1} << 32;

// The magnitude after one more digit; it stops growing beyond the int range.
std::int64_t Accumulate(std::int64_t magnitude, int base, int digit) {
  return std::min(magnitude * base + digit, kBeyondInt);
}

void Finish(ScannedInteger& result, bool negative, std::int64_t magnitude) {
  const std::int64_t value = negative ? -magnitude : magnitude;
  result.inRange =
      value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
  result.value = static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                           std::numeric_limits<int>::max()));
}

// The "%i" scan over a source of bytes: Next() gives the next byte (EOF at
// the end of the stream), GivesUp(c) says that the scan cannot go on at c,
// and Keep(c) ends the scan with c left unread.  False when it gave up.
template <class Source>
bool Scan(Source& in, ScannedInteger& result) {
  int c;
  do c = in.Next();
  while (IsWhiteSpace(c));
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = in.Next();
  if (in.GivesUp(c)) return false;

  int base = 10;
  std::int64_t magnitude = 0;
  if (c == '0') {
    // The 0 is a number by itself; what follows decides the base.
    result.found = true;
    c = in.Next();
    base = 8;
    if (c == 'x' || c == 'X') {
      base = 16;
      c = in.Next();
    }
  } else if (DigitValue(c, 10) < 0) {
    in.Keep(c);
    return true;
  }
  for (int digit; (digit = DigitValue(c, base)) >= 0; c = in.Next()) {
    result.found = true;
    magnitude = Accumulate(magnitude, base, digit);
  }
  if (in.GivesUp(c)) return false;
  in.Keep(c);
  Finish(result, negative, magnitude);
  return true;
}

// The bytes of the stream buffer, looked at without taking them; the scan
// gives up at the end of the buffer (-1), having taken nothing.
class BufferedBytes {
 public:
  explicit BufferedBytes(std::FILE* file) : file_(file), in_(BufferedInput(file)) {}
  int Next() { return position_ < in_.size() ? in_[position_++] : -1; }
  static bool GivesUp(int c) { return c < 0; }
  // Takes the bytes looked at, less the last one.
  void Keep(int /*c*/) { SkipBufferedInput(file_, position_ - 1); }

 private:
  std::FILE* file_;
  std::span<const unsigned char> in_;
  std::size_t position_ = 0;
};

// The stream itself, byte by byte.
class StreamBytes {
 public:
  explicit StreamBytes(std::FILE* file) : file_(file) {}
  int Next() { return std::getc(file_); }
  static bool GivesUp(int /*c*/) { return false; }
  void Keep(int c) {
    if (c != EOF) std::ungetc(c, file_);
  }

 private:
  std::FILE* file_;
};

// Bytes in memory; the end of the range is the end of the file.
class MemoryBytes {
 public:
  MemoryBytes(const unsigned char* begin, const unsigned char* end) : at_(begin), end_(end) {}
  int Next() { return at_ < end_ ? *at_++ : EOF; }
  static bool GivesUp(int /*c*/) { return false; }
  void Keep(int /*c*/) {}

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

// Bytes from the caller's source.
class CalledBytes {
 public:
  explicit CalledBytes(ByteSource& source) : source_(source) {}
  int Next() { return source_.Next(); }
  static bool GivesUp(int /*c*/) { return false; }
  void Keep(int c) { source_.Keep(c); }

 private:
  ByteSource& source_;
};

}  // namespace

bool IsTextWhiteSpace(int c) { return IsWhiteSpace(c); }

ScannedInteger ScanIntegerIn(const unsigned char* begin, const unsigned char* end) {
  ScannedInteger result;
  MemoryBytes bytes(begin, end);
  Scan(bytes, result);
  return result;
}

ScannedInteger ScanIntegerFrom(ByteSource& source) {
  ScannedInteger result;
  CalledBytes bytes(source);
  Scan(bytes, result);
  return result;
}

int ReadLine(std::FILE* file, char (&field)[kTextFieldSize]) {
  int count = 0;
  while (count < kTextFieldSize - 1) {
    const int c = std::getc(file);
    if (c == EOF) break;
    field[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  field[count] = '\0';
  return count;
}

void ReadHeaderLine(std::FILE* file, char (&field)[kTextFieldSize]) {
  if (ReadLine(file, field) == 0) ErrorExit("ERROR: empty header (NULL)\n");
  if (field[0] == '\0') ErrorExit("ERROR: empty header (0x00)\n");
  const std::size_t length = std::strlen(field);
  if (field[length - 1] == '\n') field[length - 1] = '\0';
}

int PeekByte(std::FILE* file) {
  const int c = std::getc(file);
  if (c != EOF) std::ungetc(c, file);
  return c;
}

void SkipWhiteSpace(std::FILE* file) {
  int c;
  do c = std::getc(file);
  while (IsWhiteSpace(c));
  if (c != EOF) std::ungetc(c, file);
}

void SkipLine(std::FILE* file) {
  for (;;) {
    const std::span<const unsigned char> in = BufferedInput(file);
    if (!in.empty()) {
      const void* lineFeed = std::memchr(in.data(), '\n', in.size());
      if (lineFeed != nullptr) {
        SkipBufferedInput(
            file,
            static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - in.data()) + 1);
        return;
      }
      SkipBufferedInput(file, in.size());
    }
    const int c = std::getc(file);  // refills the buffer
    if (c == '\n' || c == EOF) return;
  }
}

void SkipSeparator(std::FILE* file) {
  int c;
  do c = std::getc(file);
  while (c == '-');
}

void ReadDescriptionAndSeparator(std::FILE* file, char (&description)[kTextFieldSize]) {
  if (PeekByte(file) == '-')
    description[0] = '\0';
  else
    ReadHeaderLine(file, description);
  SkipSeparator(file);
}

ScannedInteger ScanInteger(std::FILE* file) {
  // From the buffer alone when the number ends within it, which gives the
  // result and the bytes taken of the byte-by-byte scan without its calls.
  ScannedInteger result;
  BufferedBytes buffered(file);
  if (Scan(buffered, result)) return result;
  result = ScannedInteger{};
  StreamBytes stream(file);
  Scan(stream, result);
  return result;
}

int ReadHeaderInteger(std::FILE* file, const char* field) {
  const ScannedInteger number = ScanInteger(file);
  if (!number.found || !number.inRange)
    ErrorExit("ERROR: Header field %s is not a valid integer.\n", field);
  SkipWhiteSpace(file);
  return number.value;
}

void RefillWindow(std::FILE* file, FileWindow& window) {
  const std::size_t kept = window.end - window.begin;
  std::memmove(window.bytes, window.bytes + window.begin, kept);
  window.begin = 0;
  window.end = kept;
  const auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(window.capacity - kept), window.unread));
  const std::size_t got = std::fread(window.bytes + kept, 1, want, file);
  window.end += got;
  window.unread = got < want ? 0 : window.unread - static_cast<std::int64_t>(got);
}

}  // namespace talivo::detail
