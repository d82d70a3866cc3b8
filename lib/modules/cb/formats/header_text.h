// Private to modules/cb/formats: the header text of the vector set and
// partitioning files, and the window of a file for the readers that decode
// on threads.
#ifndef TALIVO_CB_FORMATS_HEADER_TEXT_H
#define TALIVO_CB_FORMATS_HEADER_TEXT_H

#include <talivo/cb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace talivo::detail {

// ---- A window of a regular file, for the readers that decode on threads ----

// Bytes of a file passed through a buffer of the reader's: [begin, end) read
// and not yet taken, `unread` bytes of the file still to come.
struct FileWindow {
  unsigned char* bytes = nullptr;  // `capacity` bytes
  std::size_t capacity = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int64_t unread = 0;
};

// Moves the bytes not yet taken to the front and fills the rest from the
// file.  A file that gives fewer bytes than it had (cut meanwhile, or a read
// error) ends there, as it would for the serial readers.
void RefillWindow(std::FILE* file, FileWindow& window);

// ---- Header text of the vector set and partitioning files ----

// The separator line that ends every header.
inline constexpr const char* kSeparatorLine = "-------------------------------------";

// Reads a line into the field: bytes through a line feed, at most 79 of them,
// or up to the end of the file.  Returns the number of bytes read.
int ReadLine(std::FILE* file, char (&field)[kTextFieldSize]);

// ReadLine for a header line: a line that is missing or empty ends the
// process; a trailing line feed is removed.
void ReadHeaderLine(std::FILE* file, char (&field)[kTextFieldSize]);

// The next byte of the file, left in the file (EOF at the end).
int PeekByte(std::FILE* file);

// Skips blanks, tabs, line ends and the other white space.
void SkipWhiteSpace(std::FILE* file);

// Skips the rest of the line: through the next line feed or to the end.
void SkipLine(std::FILE* file);

// Consumes a run of '-' and the one byte after it.
void SkipSeparator(std::FILE* file);

// The end of a header: a description line, present when the next byte is not
// '-' (else the description is empty), then the separator.
void ReadDescriptionAndSeparator(std::FILE* file, char (&description)[kTextFieldSize]);

// An integer as the "%i" conversion reads it: leading white space, an
// optional sign, then octal after a leading 0, hexadecimal after 0x or 0X,
// else decimal.  `found` is false when no integer is there (the bytes that
// were looked at may be consumed).  A value beyond the int range saturates
// and clears `inRange`.
struct ScannedInteger {
  bool found = false;
  bool inRange = true;
  int value = 0;
};
ScannedInteger ScanInteger(std::FILE* file);

// The same scan over bytes in memory, where `end` is the end of the file.
ScannedInteger ScanIntegerIn(const unsigned char* begin, const unsigned char* end);

// The same scan over the caller's bytes: Next() gives the next byte (EOF at
// the end of the file), Keep(c) gives back the byte c that ended the scan.
class ByteSource {
 public:
  virtual int Next() = 0;
  virtual void Keep(int c) = 0;

 protected:
  ~ByteSource() = default;
};
ScannedInteger ScanIntegerFrom(ByteSource& source);

// The white space that ScanInteger skips.
bool IsTextWhiteSpace(int c);

// A header number ("%i" and the white space after it).  One that is missing
// or beyond the int range ends the process with a message naming the field.
int ReadHeaderInteger(std::FILE* file, const char* field);

}  // namespace talivo::detail

#endif  // TALIVO_CB_FORMATS_HEADER_TEXT_H
