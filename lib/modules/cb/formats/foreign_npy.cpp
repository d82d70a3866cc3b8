// NumPy .npy arrays of integer vectors.  The header is a Python dictionary
// literal with the keys 'descr', 'fortran_order' and 'shape'; the elements
// follow it, read in pieces and placed at once, so that Fortran order needs
// no second copy of the array.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cb/boundary.h"
#include "cb/formats/foreign_io.h"
#include "cb/internal.h"

namespace talivo {

namespace {

using detail::CHUNKINPUT;

// Converts between .npy arrays and a set of integer vectors in both directions. On reading,
// ReadNpyHeader checks the fixed start and parses the dictionary into an NpyHeader, BlockShape
// turns its axes into a block width and height, and the elements then pass chunk by chunk through
// Place, which picks the element type, into the vectors. A Walk carries the position from one
// chunk to the next, so the chunks must be handed over in file order. Both writers go through
// WriteNpyArray, which scans the values for their range before it opens the output. Faults end in
// ErrorExit.
constexpr char kMagic[] = "\x93NUMPY";
// Kept apart from the array because sizeof kMagic is 7: it counts the terminating NUL, which the
// file does not hold.
constexpr std::size_t kMagicSize = 6;
// NumPy itself writes headers of a few hundred bytes; anything far beyond
// is no .npy file of vectors.
constexpr std::int64_t kLongestHeader = std::int64_t{1} << 20;
constexpr int kMostAxes = 3;
// Headers the writer makes end on a multiple of this, as NumPy's do.
constexpr std::size_t kHeaderAlignment = 64;

// What the dictionary says, filled by ParseHeader. Only the first `axes` entries of `shape` are
// set from the file, and shape[0] is the number of vectors. Nothing here points into the header
// text, so the struct outlives that buffer.
struct NpyHeader {
  char order = '<';  // '<' little-endian, '>' big-endian
  char kind = 0;     // 'i', 'u' or 'f'
  int size = 0;      // bytes per element
  bool fortran = false;
  int axes = 0;
  std::int64_t shape[kMostAxes] = {};
};

// A cursor over the header text; every fault is reported at its offset.
struct Scanner {
  // Borrowed and bounded by `size`, not NUL-terminated; each look at text[at] must come after a
  // test of at < size.
  const char* text;
  std::size_t size;
  std::size_t at;
  const char* name;
};

// Callers rely on this not coming back: they use the scanned value or the index right after the
// call with no fallback.
[[noreturn]] void HeaderFault(const Scanner& s, const char* what) {
  ErrorExit("ERROR: %s: the .npy header at byte %zu: %s.\n", s.name, s.at + 10, what);
}

void SkipSpace(Scanner& s) {
  while (s.at < s.size && (s.text[s.at] == ' ' || s.text[s.at] == '\t' || s.text[s.at] == '\n' ||
                           s.text[s.at] == '\r'))
    ++s.at;
}

// On a mismatch the blanks are consumed but the character is not, so a caller can try another one
// next, as ReadShape does with ',' and then ')'.
bool Take(Scanner& s, char c) {
  SkipSpace(s);
  if (s.at < s.size && s.text[s.at] == c) {
    ++s.at;
    return true;
  }
  return false;
}

// Returns a view into the header text, valid only while that buffer lives. A backslash has no
// special meaning: the text ends at the next quote of the kind that opened it.
std::string_view QuotedText(Scanner& s) {
  SkipSpace(s);
  if (s.at >= s.size || (s.text[s.at] != '\'' && s.text[s.at] != '"'))
    HeaderFault(s, "a quoted text was expected");
  const char quote = s.text[s.at++];
  const std::size_t begin = s.at;
  while (s.at < s.size && s.text[s.at] != quote) ++s.at;
  if (s.at >= s.size) HeaderFault(s, "a quoted text does not end");
  // The post-increment gives the length without the closing quote and leaves the cursor behind it:
  // for 'shape' with begin at 1, at is 6, the length 5 and the new position 7.
  return std::string_view(s.text + begin, s.at++ - begin);
}

bool TakeWord(Scanner& s, std::string_view word) {
  SkipSpace(s);
  // substr clamps at the end of the text, so a header that stops inside the word simply fails to
  // match. What follows the word is not examined here; ParseHeader then insists on ',' or '}'.
  if (std::string_view(s.text + s.at, s.size - s.at).substr(0, word.size()) != word) return false;
  s.at += word.size();
  return true;
}

std::int64_t AxisLength(Scanner& s) {
  SkipSpace(s);
  std::int64_t value = 0;
  const std::size_t begin = s.at;
  for (; s.at < s.size && s.text[s.at] >= '0' && s.text[s.at] <= '9'; ++s.at) {
    // Tested before the multiplication, so the largest value that goes on is 2^56, and ten times
    // that plus 9 is still far below the 64-bit limit.
    if (value > (std::int64_t{1} << 56)) HeaderFault(s, "an axis too long");
    value = value * 10 + (s.text[s.at] - '0');
  }
  if (s.at == begin) HeaderFault(s, "an axis length was expected");
  if (s.at < s.size && s.text[s.at] == 'L') ++s.at;  // written by Python 2
  return value;
}

// Accepts a trailing comma, as in (5,), and also (5) without one; both give one axis. An empty
// tuple gives zero axes, which passes here and is refused by BlockShape.
void ReadShape(Scanner& s, NpyHeader& header) {
  if (!Take(s, '(')) HeaderFault(s, "the shape is no tuple");
  header.axes = 0;
  while (!Take(s, ')')) {
    // Must precede the store below, which would otherwise write past the end of `shape`.
    if (header.axes == kMostAxes) HeaderFault(s, "more than 3 axes");
    header.shape[header.axes++] = AxisLength(s);
    if (!Take(s, ',')) {
      if (!Take(s, ')')) HeaderFault(s, "',' or ')' was expected");
      break;
    }
  }
}

// Splits a text such as <i4 into order '<', kind 'i' and size 4. The kinds and sizes accepted here
// must match the cases in Place, whose default takes whatever is left as double.
void ReadDescr(Scanner& s, NpyHeader& header) {
  const std::string_view descr = QuotedText(s);
  if (descr.size() < 3 || descr.size() > 3) HeaderFault(s, "the element type is not understood");
  const char order = descr[0];
  header.kind = descr[1];
  // A character that is no digit gives a number outside the sizes accepted below, so it needs no
  // test of its own.
  header.size = descr[2] - '0';
  const bool integer =
      (header.kind == 'i' || header.kind == 'u') &&
      (header.size == 1 || header.size == 2 || header.size == 4 || header.size == 8);
  const bool floating = header.kind == 'f' && (header.size == 4 || header.size == 8);
  if (!integer && !floating)
    ErrorExit("ERROR: %s: the element type '%.*s' is neither an integer nor a float type.\n",
              s.name, static_cast<int>(descr.size()), descr.data());
  // '=' stands for the order of the machine that reads, and '|' is accepted for single bytes only,
  // where order has no effect. Both are stored as a definite '<' or '>', so PlaceElements has just
  // two cases to compare.
  const char native = std::endian::native == std::endian::little ? '<' : '>';
  if (order == '<' || order == '>')
    header.order = order;
  else if (order == '=' || (order == '|' && header.size == 1))
    header.order = native;
  else
    HeaderFault(s, "the byte order is not understood");
}

// Takes the three keys in any order, each exactly once, with an optional comma after the last. The
// text must be used up to its end apart from blanks, which lets the padding and the final newline
// through.
NpyHeader ParseHeader(Scanner& s) {
  NpyHeader header;
  bool seen[3] = {false, false, false};
  if (!Take(s, '{')) HeaderFault(s, "no dictionary");
  while (!Take(s, '}')) {
    const std::string_view key = QuotedText(s);
    if (!Take(s, ':')) HeaderFault(s, "':' was expected");
    // The -1 never reaches seen[]: each known key sets an index and an unknown one ends in
    // HeaderFault.
    int which = -1;
    if (key == "descr") {
      which = 0;
      ReadDescr(s, header);
    } else if (key == "fortran_order") {
      which = 1;
      if (TakeWord(s, "True"))
        header.fortran = true;
      else if (TakeWord(s, "False"))
        header.fortran = false;
      else
        HeaderFault(s, "fortran_order is neither True nor False");
    } else if (key == "shape") {
      which = 2;
      ReadShape(s, header);
    } else {
      HeaderFault(s, "an unknown key");
    }
    if (seen[which]) HeaderFault(s, "a key given twice");
    seen[which] = true;
    if (!Take(s, ',')) {
      if (!Take(s, '}')) HeaderFault(s, "',' or '}' was expected");
      break;
    }
  }
  SkipSpace(s);
  if (s.at != s.size) HeaderFault(s, "text after the dictionary");
  if (!seen[0] || !seen[1] || !seen[2]) HeaderFault(s, "a key is missing");
  return header;
}

// Builds the number from the last byte down, so the result does not depend on the host's byte
// order: the bytes 118, 0 give 118, and 0, 1 give 256.
std::uint64_t LittleEndianBytes(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int k = count - 1; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

// Leaves the input at the first byte of the elements, where ReadNpyVectors goes on reading.
NpyHeader ReadNpyHeader(CHUNKINPUT& input) {
  unsigned char start[12];
  if (detail::ReadChunk(input, reinterpret_cast<char*>(start), 8) != 8 ||
      std::memcmp(start, kMagic, kMagicSize) != 0)
    ErrorExit("ERROR: %s is not a .npy file.\n", input.Name);
  const int major = start[6];
  const int minor = start[7];
  if (major < 1 || major > 3 || minor != 0)
    ErrorExit("ERROR: %s: .npy version %d.%d is not supported.\n", input.Name, major, minor);
  // Version 1 stores the header length in two bytes, the later ones in four; `start` has room for
  // the eight bytes before it and the longer form.
  const int lengthBytes = major == 1 ? 2 : 4;
  if (detail::ReadChunk(input, reinterpret_cast<char*>(start + 8),
                        static_cast<std::size_t>(lengthBytes)) !=
      static_cast<std::size_t>(lengthBytes))
    ErrorExit("ERROR: %s is truncated in its .npy header.\n", input.Name);
  const auto length = static_cast<std::int64_t>(LittleEndianBytes(start + 8, lengthBytes));
  const std::int64_t left = detail::BytesLeft(input);
  // Done before the allocation, so a huge length field costs no memory. A negative `left` means
  // the remaining size is not known; then only the fixed limit applies and the short read below
  // catches a cut file.
  if (length > kLongestHeader || (left >= 0 && length > left))
    ErrorExit("ERROR: %s is truncated in its .npy header.\n", input.Name);
  char* text = allocate_array<char>(static_cast<long>(length));
  if (detail::ReadChunk(input, text, static_cast<std::size_t>(length)) !=
      static_cast<std::size_t>(length))
    ErrorExit("ERROR: %s is truncated in its .npy header.\n", input.Name);
  Scanner s{text, static_cast<std::size_t>(length), 0, input.Name};
  const NpyHeader header = ParseHeader(s);
  deallocate(text);
  return header;
}

// The index of an element in C order, as the messages show it.
std::string IndexText(const NpyHeader& header, std::int64_t n, int element, int width) {
  std::string text = "(";
  text += std::to_string(n);
  if (header.axes >= 2) {
    text += ", ";
    // Undoes element = y * width + x: with a width of 4, element 6 is shown as row 1, column 2.
    text += std::to_string(header.axes == 3 ? element / width : element);
  }
  if (header.axes == 3) {
    text += ", ";
    text += std::to_string(element % width);
  }
  text += header.axes == 1 ? ",)" : ")";
  return text;
}

// Walks the elements in the file's order: vector n, element (row y,
// column x of the block).
struct Walk {
  std::int64_t n = 0;
  int y = 0;
  int x = 0;
};

template <typename T>
T Load(const char* bytes, bool swap) {
  // Copied with memcpy because the bytes need not be aligned for T. The swap also works on raw
  // bytes, so a float in foreign order is never used as a number before it is turned round.
  T value;
  std::memcpy(&value, bytes, sizeof value);
  if (swap) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);
    for (std::size_t k = 0; k < sizeof raw / 2; ++k) std::swap(raw[k], raw[sizeof raw - 1 - k]);
    std::memcpy(&value, raw, sizeof raw);
  }
  return value;
}

struct Placement {
  CODEBOOK* set;
  const NpyHeader* header;
  std::int64_t count;
  int width;   // X
  int height;  // Y
  const char* name;
  int places;  // decimal places, or -1
};

template <typename T>
void PlaceElements(const Placement& place, Walk& walk, const char* bytes, std::size_t elements) {
  const bool swap = place.header->order != (std::endian::native == std::endian::little ? '<' : '>');
  const bool fortran = place.header->fortran;
  for (std::size_t e = 0; e < elements; ++e, bytes += sizeof(T)) {
    const T raw = Load<T>(bytes, swap);
    const int element = walk.y * place.width + walk.x;
    int value = 0;
    bool inRange = true;
    if (place.places >= 0) {
      const auto scaled = detail::ScaleToInteger(static_cast<double>(raw), place.places, value);
      if (scaled == detail::SCALED::NotFinite)
        ErrorExit("ERROR: %s element %s: %.17g is not a finite number.\n", place.name,
                  IndexText(*place.header, walk.n, element, place.width).c_str(),
                  static_cast<double>(raw));
      if (scaled == detail::SCALED::OutOfRange)
        ErrorExit("ERROR: %s element %s: %.17g times 10^%d is outside the signed 32-bit range.\n",
                  place.name, IndexText(*place.header, walk.n, element, place.width).c_str(),
                  static_cast<double>(raw), place.places);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(raw) || std::trunc(raw) != raw)
        ErrorExit("ERROR: %s element %s: %.17g is not an integer.\n", place.name,
                  IndexText(*place.header, walk.n, element, place.width).c_str(),
                  static_cast<double>(raw));
      const double wide = raw;
      inRange = wide >= -2147483648.0 && wide < 2147483648.0;
      if (inRange) value = static_cast<int>(wide);
    } else {
      inRange = std::in_range<int>(raw);
      if (inRange) value = static_cast<int>(raw);
    }
    if (!inRange) {
      const std::string shown =
          std::is_floating_point_v<T> ? std::to_string(static_cast<double>(raw))
          : std::is_signed_v<T>       ? std::to_string(static_cast<long long>(raw))
                                      : std::to_string(static_cast<unsigned long long>(raw));
      ErrorExit("ERROR: %s element %s: %s is outside the signed 32-bit range.\n", place.name,
                IndexText(*place.header, walk.n, element, place.width).c_str(), shown.c_str());
    }
    place.set->Book[walk.n].Vector[element] = value;
    if (!fortran) {
      if (++walk.x == place.width) {
        walk.x = 0;
        if (++walk.y == place.height) {
          walk.y = 0;
          ++walk.n;
        }
      }
    } else if (++walk.n == place.count) {
      walk.n = 0;
      if (++walk.y == place.height) {
        walk.y = 0;
        ++walk.x;
      }
    }
  }
}

void Place(const Placement& place, Walk& walk, const char* bytes, std::size_t elements) {
  const NpyHeader& h = *place.header;
  // Folds kind and size into one number without collisions: signed types give 1 to 8, unsigned
  // ones 101 to 108, floats 40 and 80. The 80 is what arrives at the default.
  switch (h.kind == 'f' ? 10 * h.size : h.kind == 'i' ? h.size : 100 + h.size) {
    case 1:
      return PlaceElements<std::int8_t>(place, walk, bytes, elements);
    case 2:
      return PlaceElements<std::int16_t>(place, walk, bytes, elements);
    case 4:
      return PlaceElements<std::int32_t>(place, walk, bytes, elements);
    case 8:
      return PlaceElements<std::int64_t>(place, walk, bytes, elements);
    case 101:
      return PlaceElements<std::uint8_t>(place, walk, bytes, elements);
    case 102:
      return PlaceElements<std::uint16_t>(place, walk, bytes, elements);
    case 104:
      return PlaceElements<std::uint32_t>(place, walk, bytes, elements);
    case 108:
      return PlaceElements<std::uint64_t>(place, walk, bytes, elements);
    case 40:
      return PlaceElements<float>(place, walk, bytes, elements);
    default:
      return PlaceElements<double>(place, walk, bytes, elements);
  }
}

// Block shape of the vectors: (N,) 1 x 1, (N, D) D x 1, (N, Y, X) X x Y.
void BlockShape(const NpyHeader& header, const char* name, int& width, int& height) {
  if (header.axes == 0) ErrorExit("ERROR: %s holds a single value, not a set of vectors.\n", name);
  // Starts at axis 1, as the number of vectors has its own checks in ReadNpyVectors. Limiting each
  // axis to INT_MAX makes the casts below lossless and keeps the 64-bit product from overflowing.
  for (int a = 1; a < header.axes; ++a)
    if (header.shape[a] == 0 || header.shape[a] > INT_MAX)
      ErrorExit("ERROR: %s: an axis of length %lld; vectors need 1 to %d elements.\n", name,
                static_cast<long long>(header.shape[a]), INT_MAX);
  width = header.axes >= 2 ? static_cast<int>(header.shape[header.axes - 1]) : 1;
  height = header.axes == 3 ? static_cast<int>(header.shape[1]) : 1;
  if (std::int64_t{width} * height > INT_MAX)
    ErrorExit("ERROR: %s: vectors of %d x %d elements are too large.\n", name, width, height);
}

struct NpyType {
  const char* descr;
  int bytes;
  std::int64_t min;
  std::int64_t max;
};

// Indexed directly by NPYTYPE, so the rows must stay in the order of that enumeration. The limit
// for <u8 is INT64_MAX because `max` is signed; the values written are ints and cannot reach it.
constexpr NpyType kTypes[] = {
    {"", 0, 0, 0},
    {"|i1", 1, INT8_MIN, INT8_MAX},
    {"|u1", 1, 0, UINT8_MAX},
    {"<i2", 2, INT16_MIN, INT16_MAX},
    {"<u2", 2, 0, UINT16_MAX},
    {"<i4", 4, INT32_MIN, INT32_MAX},
    {"<u4", 4, 0, UINT32_MAX},
    {"<i8", 8, INT64_MIN, INT64_MAX},
    {"<u8", 8, 0, INT64_MAX},
};

// Prefers an unsigned type when nothing is negative: 0 to 200 gives 8 bits unsigned, while -1 to
// 200 needs 16 bits signed because 200 exceeds 127.
NPYTYPE SmallestType(int smallest, int largest) {
  if (smallest >= 0)
    return largest <= UINT8_MAX ? kNpyUint8 : largest <= UINT16_MAX ? kNpyUint16 : kNpyUint32;
  const bool fits8 = smallest >= INT8_MIN && largest <= INT8_MAX;
  const bool fits16 = smallest >= INT16_MIN && largest <= INT16_MAX;
  return fits8 ? kNpyInt8 : fits16 ? kNpyInt16 : kNpyInt32;
}

// Rows of `dimension` values each, as one array: row i is rows(i).
template <typename Rows>
void WriteNpyArray(const std::string& name, int count, int dimension, const std::string& shape,
                   NPYTYPE type, int overwrite, Rows rows) {
  // Starting from 0 also covers an array without values, and does no harm otherwise, since 0 fits
  // each type that can be written. `rows` is called for a second pass below and must give the same
  // values again.
  int smallest = 0;
  int largest = 0;
  for (int i = 0; i < count; ++i) {
    const int* row = rows(i);
    for (int k = 0; k < dimension; ++k) {
      smallest = std::min(smallest, row[k]);
      largest = std::max(largest, row[k]);
    }
  }
  if (type == kNpySmallest) type = SmallestType(smallest, largest);
  const NpyType& t = kTypes[type];
  // Comes before the output is opened, so values that do not fit are refused without touching an
  // existing file.
  if (smallest < t.min || largest > t.max)
    ErrorExit("ERROR: %s: the values %d to %d do not fit the type %s.\n", name.c_str(), smallest,
              largest, t.descr);

  std::string header = "{'descr': '";
  header += t.descr;
  header += "', 'fortran_order': False, 'shape': ";
  header += shape;
  header += ", }";
  // Rounds the 10 fixed bytes, the dictionary and the newline up to the alignment. A dictionary of
  // 62 characters gives 73, rounded up to 128; 55 blanks are added and the stored header length
  // becomes 118.
  const std::size_t total =
      (10 + header.size() + 1 + kHeaderAlignment - 1) / kHeaderAlignment * kHeaderAlignment;
  header.append(total - 10 - header.size() - 1, ' ');
  header += '\n';
  detail::CHUNKOUTPUT output{};
  detail::OpenChunkOutput(output, name, overwrite);
  // Version 1.0 with a two-byte length, low byte first. That suffices because the callers' shapes
  // have at most three numbers, which keeps the header short.
  const char start[10] = {'\x93',
                          'N',
                          'U',
                          'M',
                          'P',
                          'Y',
                          1,
                          0,
                          static_cast<char>(header.size() & 0xFF),
                          static_cast<char>(header.size() >> 8)};
  detail::PutBytes(output, start, sizeof start);
  detail::PutBytes(output, header.data(), header.size());
  const auto bytes = static_cast<std::size_t>(t.bytes);
  for (int i = 0; i < count; ++i) {
    const int* row = rows(i);
    for (int k = 0; k < dimension; ++k) {
      char* room = detail::OutputRoom(output, bytes);
      // Widening through the signed type first repeats the sign bit, so the low bytes are right at
      // any width: -2 in two bytes is FE FF. Shifting the bytes out keeps the file little-endian
      // on any host.
      const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(row[k]));
      for (std::size_t b = 0; b < bytes; ++b)
        room[b] = static_cast<char>((value >> (8 * b)) & 0xFF);
      output.Used += bytes;
    }
  }
  detail::CloseChunkOutput(output);
}

}  // namespace

void ReadNpyVectors(const std::string& name, CODEBOOK& set, int decimalPlaces) {
  const detail::Boundary boundary(set);
  detail::CheckDecimalPlaces(decimalPlaces);
  CHUNKINPUT input{};
  detail::OpenChunkInput(input, name);
  const NpyHeader header = ReadNpyHeader(input);
  int width = 1;
  int height = 1;
  BlockShape(header, input.Name, width, height);
  const std::int64_t vectors = header.shape[0];
  if (vectors == 0) ErrorExit("ERROR: %s holds no vectors.\n", input.Name);
  if (vectors > INT_MAX) ErrorExit("ERROR: %s: more than %d vectors.\n", input.Name, INT_MAX);
  const std::int64_t elements = vectors * width * height;
  const std::int64_t left = detail::BytesLeft(input);
  if (left >= 0 && elements > left / header.size)
    ErrorExit("ERROR: %s is truncated: %lld bytes for %lld elements of %d bytes.\n", input.Name,
              static_cast<long long>(left), static_cast<long long>(elements), header.size);

  detail::StartForeignSet(set, vectors, width * height);
  set.BlockSizeX = width;
  set.BlockSizeY = height;
  for (int i = 0; i < set.CodebookSize; ++i) set.Book[i].Freq = 1;
  const Placement place{&set, &header, vectors, width, height, input.Name, decimalPlaces};
  Walk walk;
  const std::size_t perChunk = detail::kForeignBufferSize / static_cast<std::size_t>(header.size);
  char* chunk = allocate_array<char>(static_cast<long>(detail::kForeignBufferSize));
  for (std::int64_t done = 0; done < elements;) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(elements - done, static_cast<std::int64_t>(perChunk)));
    const std::size_t got =
        detail::ReadChunk(input, chunk, want * static_cast<std::size_t>(header.size));
    if (got != want * static_cast<std::size_t>(header.size))
      ErrorExit("ERROR: %s is truncated: %lld of %lld elements.\n", input.Name,
                static_cast<long long>(done + static_cast<std::int64_t>(got) / header.size),
                static_cast<long long>(elements));
    Place(place, walk, chunk, want);
    done += static_cast<std::int64_t>(want);
  }
  char extra = 0;
  if (detail::ReadChunk(input, &extra, 1) != 0)
    ErrorExit("ERROR: %s: bytes after the array of %lld elements.\n", input.Name,
              static_cast<long long>(elements));
  deallocate(chunk);
  detail::CloseChunkInput(input);
  detail::FinishForeignSet(set, static_cast<int>(vectors), name.c_str());
}

void WriteNpyVectors(const std::string& name, const CODEBOOK& set, NPYTYPE type, int overwrite) {
  const detail::Boundary boundary;
  const int dimension = VectorDimension(set);
  std::string shape = "(";
  shape += std::to_string(set.CodebookSize);
  shape += ", ";
  // Blocks of more than one row keep their shape as (N, Y, X), so 8 x 2 blocks are written as (N,
  // 2, 8) and BlockShape gets 8 and 2 back. Others become (N, D), even for a dimension of 1.
  if (set.BlockSizeY > 1) {
    shape += std::to_string(set.BlockSizeY);
    shape += ", ";
    shape += std::to_string(set.BlockSizeX);
  } else {
    shape += std::to_string(dimension);
  }
  shape += ")";
  WriteNpyArray(name, set.CodebookSize, dimension, shape, type, overwrite,
                [&set](int i) -> const int* { return set.Book[i].Vector; });
}

void WriteNpyValues(const std::string& name, const int* values, int count, NPYTYPE type,
                    int overwrite) {
  const detail::Boundary boundary;
  std::string shape = "(";
  shape += std::to_string(count);
  // The comma makes it a tuple of one; in Python (5) is just the number 5.
  shape += ",)";
  // Each value is a row of its own, so row i is simply the address of value i.
  WriteNpyArray(name, count, 1, shape, type, overwrite, [values](int i) { return values + i; });
}

}  // namespace talivo
