// Vectors as text: one vector per line.  The reader goes through the file
// twice when it is a regular file, first only counting the lines that may
// hold a vector, so that the set is allocated once at its size.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "cb/boundary.h"
#include "cb/formats/foreign_io.h"
#include "cb/internal.h"

namespace talivo {

namespace {

using detail::CHUNKINPUT;

// Blanks, tabs, commas and semicolons separate fields; a carriage return
// (of a line end written as CR LF) and the other white space count as blanks.
constexpr std::array<bool, 256> kSeparators = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {' ', '\t', ',', ';', '\r', '\v', '\f'}) table[c] = true;
  return table;
}();

bool IsSeparator(char c) { return kSeparators[static_cast<unsigned char>(c)]; }

// A line that holds nothing but separators, or whose first byte after
// them is '#'.
bool Skipped(const char* line, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (!IsSeparator(line[i])) return line[i] == '#';
  return true;
}

struct Field {
  const char* begin;
  const char* end;
};

// A comment line after the first that gives the block shape of the vectors,
// written for blocks of more than one row: "# blocks 4x4".
constexpr const char* kBlockLineWord = "# blocks ";

// The first block line of the file sets the shape; other comments are
// skipped as any.
void ReadBlockLine(const char* line, std::size_t length, int& width, int& height,
                   std::int64_t& found, std::int64_t number) {
  const std::size_t word = std::strlen(kBlockLineWord);
  while (length > 0 && line[length - 1] == '\r') --length;
  if (length <= word || std::memcmp(line, kBlockLineWord, word) != 0) return;
  const char* end = line + length;
  int x = 0;
  int y = 0;
  const auto first = std::from_chars(line + word, end, x);
  if (first.ec != std::errc() || first.ptr == end || *first.ptr != 'x' || x < 1) return;
  const auto second = std::from_chars(first.ptr + 1, end, y);
  if (second.ec != std::errc() || second.ptr != end || y < 1) return;
  width = x;
  height = y;
  found = number;
}

// The next field at or after `p`; false when the line holds no more.
bool NextField(const char*& p, const char* end, Field& field) {
  while (p < end && IsSeparator(*p)) ++p;
  if (p == end) return false;
  field.begin = p;
  while (p < end && !IsSeparator(*p)) ++p;
  field.end = p;
  return true;
}

int CountFields(const char* line, std::size_t length) {
  const char* p = line;
  Field field{};
  int count = 0;
  while (NextField(p, line + length, field)) {
    if (count == INT_MAX) ErrorExit("ERROR: More than %d fields on a line.\n", INT_MAX);
    ++count;
  }
  return count;
}

enum class Parsed { Integer, OutOfRange, NotInteger };

// A decimal integer with an optional sign that takes the whole field.
Parsed ParseField(const Field& field, int& value) {
  const char* p = field.begin;
  if (p < field.end && *p == '+') {
    ++p;
    if (p < field.end && *p == '-') return Parsed::NotInteger;
  }
  if (p == field.end || *p == '+') return Parsed::NotInteger;
  std::int64_t wide = 0;
  const auto [end, error] = std::from_chars(p, field.end, wide);
  if (error == std::errc::result_out_of_range) {
    // Digits to the end of the field: an integer, but too large.
    const char* q = p + (*p == '-' ? 1 : 0);
    while (q < field.end && *q >= '0' && *q <= '9') ++q;
    return q == field.end && q > p + (*p == '-' ? 1 : 0) ? Parsed::OutOfRange : Parsed::NotInteger;
  }
  if (error != std::errc() || end != field.end) return Parsed::NotInteger;
  if (wide < INT_MIN || wide > INT_MAX) return Parsed::OutOfRange;
  value = static_cast<int>(wide);
  return Parsed::Integer;
}

// The field as the messages show it: at most 79 bytes.
int ShownLength(const Field& field) {
  const auto length = field.end - field.begin;
  return static_cast<int>(length < kTextFieldSize ? length : kTextFieldSize - 1);
}

int FieldValue(const Field& field, const char* name, std::int64_t line, int position) {
  int value = 0;
  switch (ParseField(field, value)) {
    case Parsed::Integer:
      return value;
    case Parsed::OutOfRange:
      ErrorExit("ERROR: %s line %lld field %d: \"%.*s\" is outside the signed 32-bit range.\n",
                name, static_cast<long long>(line), position, ShownLength(field), field.begin);
    case Parsed::NotInteger:
    default:
      ErrorExit("ERROR: %s line %lld field %d: \"%.*s\" is not an integer.\n", name,
                static_cast<long long>(line), position, ShownLength(field), field.begin);
  }
}

// A number of any form std::from_chars reads as a double, with an optional
// "+", taking the whole field.
bool ParseNumber(const Field& field, double& value) {
  const char* p = field.begin;
  if (p < field.end && *p == '+') ++p;
  if (p == field.end || *p == '+' || (*p == '-' && field.begin != p)) return false;
  const auto [end, error] = std::from_chars(p, field.end, value);
  return error == std::errc() && end == field.end;
}

// An element quantized with decimal places.
int ScaledFieldValue(const Field& field, const char* name, std::int64_t line, int position,
                     int places) {
  double number = 0;
  int value = 0;
  if (!ParseNumber(field, number))
    ErrorExit("ERROR: %s line %lld field %d: \"%.*s\" is not a number.\n", name,
              static_cast<long long>(line), position, ShownLength(field), field.begin);
  switch (detail::ScaleToInteger(number, places, value)) {
    case detail::SCALED::Value:
      return value;
    case detail::SCALED::NotFinite:
      ErrorExit("ERROR: %s line %lld field %d: \"%.*s\" is not a finite number.\n", name,
                static_cast<long long>(line), position, ShownLength(field), field.begin);
    case detail::SCALED::OutOfRange:
    default:
      ErrorExit(
          "ERROR: %s line %lld field %d: \"%.*s\" times 10^%d is outside the signed 32-bit "
          "range.\n",
          name, static_cast<long long>(line), position, ShownLength(field), field.begin, places);
  }
}

// A first line without any number is a line of field names; with decimal
// places a number of any form counts.
bool HoldsNoNumber(const char* line, std::size_t length, int places) {
  const char* p = line;
  Field field{};
  int value = 0;
  double number = 0;
  while (NextField(p, line + length, field)) {
    if (ParseField(field, value) != Parsed::NotInteger) return false;
    if (places >= 0 && ParseNumber(field, number)) return false;
  }
  return true;
}

// The lines that may hold a vector: an upper bound of the vectors.
std::int64_t CountCandidateLines(CHUNKINPUT& input) {
  const char* line = nullptr;
  std::size_t length = 0;
  std::int64_t count = 0;
  while (detail::NextLine(input, line, length))
    if (!Skipped(line, length)) ++count;
  return count;
}

// What the reader knows about the lines, once the first vector line is seen.
struct Layout {
  int fields = 0;     // per line
  int dimension = 0;  // fields less the name and frequency columns
  std::int64_t firstLine = 0;
};

void StoreName(BOOKNODE& node, const Field& field, const char* name, std::int64_t line) {
  const auto length = field.end - field.begin;
  if (length == 1 && field.begin[0] == '-') return;  // the writer's mark of no name
  if (length >= kTextFieldSize)
    ErrorExit("ERROR: %s line %lld field 1: a name of more than %d characters.\n", name,
              static_cast<long long>(line), kTextFieldSize - 1);
  if (std::memchr(field.begin, '\0', static_cast<std::size_t>(length)) != nullptr)
    ErrorExit("ERROR: %s line %lld field 1: a name with a NUL byte.\n", name,
              static_cast<long long>(line));
  char text[kTextFieldSize];
  std::memcpy(text, field.begin, static_cast<std::size_t>(length));
  text[length] = '\0';
  ChangeVectorName(node, text);
}

void ParseVectorLine(const char* line, std::size_t length, std::int64_t number,
                     const Layout& layout, const TEXTFORMAT& format, const char* name,
                     BOOKNODE& node) {
  const char* p = line;
  const char* end = line + length;
  Field field{};
  int position = 0;
  int element = 0;
  while (NextField(p, end, field)) {
    ++position;
    if (position > layout.fields) break;
    if (format.NameColumn && position == 1) {
      StoreName(node, field, name, number);
    } else if (format.FrequencyColumn && position == layout.fields) {
      node.Freq = FieldValue(field, name, number, position);
      if (node.Freq < 0)
        ErrorExit("ERROR: %s line %lld field %d: the frequency %d is negative.\n", name,
                  static_cast<long long>(number), position, node.Freq);
    } else {
      node.Vector[element++] =
          format.DecimalPlaces < 0
              ? FieldValue(field, name, number, position)
              : ScaledFieldValue(field, name, number, position, format.DecimalPlaces);
    }
  }
  if (position != layout.fields) {
    const int fields =
        position > layout.fields
            ? layout.fields + CountFields(field.begin, static_cast<std::size_t>(end - field.begin))
            : position;
    ErrorExit("ERROR: %s line %lld: %d fields, but line %lld has %d.\n", name,
              static_cast<long long>(number), fields, static_cast<long long>(layout.firstLine),
              layout.fields);
  }
}

Layout LayoutOfFirstLine(const char* line, std::size_t length, std::int64_t number,
                         const TEXTFORMAT& format, const char* name) {
  Layout layout;
  layout.fields = CountFields(line, length);
  layout.dimension = layout.fields - (format.NameColumn ? 1 : 0) - (format.FrequencyColumn ? 1 : 0);
  layout.firstLine = number;
  if (layout.dimension < 1)
    ErrorExit("ERROR: %s line %lld: %d fields leave no vector elements.\n", name,
              static_cast<long long>(number), layout.fields);
  return layout;
}

// A name is one field: it must not hold a separator, a line end or a NUL,
// nor begin with the '#' of a comment line.
void RefuseUnwritableNames(const CODEBOOK& set, const std::string& name) {
  for (int i = 0; i < set.CodebookSize; ++i) {
    const char* text = set.Book[i].Name;
    if (text == nullptr) continue;
    bool bad = text[0] == '#';
    for (const char* c = text; *c != '\0' && !bad; ++c) bad = IsSeparator(*c) || *c == '\n';
    if (bad)
      ErrorExit("ERROR: %s: the name \"%s\" of vector %d cannot be one field of a text line.\n",
                name.c_str(), text, i + 1);
  }
}

}  // namespace

TEXTFORMAT TextFormatOfName(const std::string& name) {
  TEXTFORMAT format;
  // A first line without any number can only be field names, whatever the
  // extension, so every reader may skip one.
  format.HeaderLine = true;
  if (HasExtension(name, "csv") != 0)
    format.Separator = ',';
  else if (HasExtension(name, "tsv") != 0)
    format.Separator = '\t';
  return format;
}

void ReadTextVectors(const std::string& name, CODEBOOK& set, const TEXTFORMAT& format) {
  const detail::Boundary boundary(set);
  detail::CheckDecimalPlaces(format.DecimalPlaces);
  CHUNKINPUT input{};
  detail::OpenChunkInput(input, name);
  const bool counted = detail::BytesLeft(input) >= 0;
  const std::int64_t candidates = counted ? CountCandidateLines(input) : 1;
  if (counted) detail::RewindChunkInput(input);

  const char* line = nullptr;
  std::size_t length = 0;
  std::int64_t number = 0;
  Layout layout;
  bool headerChecked = !format.HeaderLine;
  char description[kTextFieldSize] = "";
  int blockWidth = 0;
  int blockHeight = 0;
  std::int64_t blockLine = 0;
  int count = 0;
  while (detail::NextLine(input, line, length)) {
    ++number;
    if (number == 1 && length > 0 && line[0] == '#') {
      std::size_t from = length > 1 && line[1] == ' ' ? 2 : 1;
      std::size_t to = length;
      while (to > from && line[to - 1] == '\r') --to;
      to = std::min(to, from + kTextFieldSize - 1);
      std::memcpy(description, line + from, to - from);
      description[to - from] = '\0';
      if (std::strlen(description) != to - from) description[0] = '\0';
    } else if (number > 1 && blockLine == 0) {
      ReadBlockLine(line, length, blockWidth, blockHeight, blockLine, number);
    }
    if (Skipped(line, length)) continue;
    if (!headerChecked) {
      headerChecked = true;
      if (HoldsNoNumber(line, length, format.DecimalPlaces)) continue;
    }
    if (layout.fields == 0) {
      layout = LayoutOfFirstLine(line, length, number, format, name.c_str());
      detail::StartForeignSet(set, candidates, layout.dimension);
      detail::CopyTextField(set.Description, description);
    }
    detail::ReserveSlot(set, count);
    BOOKNODE& node = set.Book[count++];
    node.Freq = 1;
    ParseVectorLine(line, length, number, layout, format, name.c_str(), node);
  }
  detail::CloseChunkInput(input);
  if (layout.fields == 0) ErrorExit("ERROR: %s holds no vectors.\n", name.c_str());
  if (blockLine != 0) {
    if (std::int64_t{blockWidth} * blockHeight != layout.dimension)
      ErrorExit("ERROR: %s line %lld: blocks of %d x %d do not hold vectors of dimension %d.\n",
                name.c_str(), static_cast<long long>(blockLine), blockWidth, blockHeight,
                layout.dimension);
    set.BlockSizeX = blockWidth;
    set.BlockSizeY = blockHeight;
  }
  detail::FinishForeignSet(set, count, name.c_str());
}

void WriteTextVectors(const std::string& name, const CODEBOOK& set, const TEXTFORMAT& format,
                      int overwrite) {
  const detail::Boundary boundary;
  const int dimension = VectorDimension(set);
  const char separator = format.Separator;
  if (format.NameColumn) RefuseUnwritableNames(set, name);
  detail::CHUNKOUTPUT output{};
  detail::OpenChunkOutput(output, name, overwrite);
  // The description line comes first when there is one, or when the block
  // line follows (which a first line would give as the description).
  if (set.Description[0] != '\0' || set.BlockSizeY > 1) {
    detail::PutBytes(output, "#", 1);
    if (set.Description[0] != '\0') {
      detail::PutBytes(output, " ", 1);
      detail::PutBytes(output, set.Description, std::strlen(set.Description));
    }
    detail::PutBytes(output, "\n", 1);
  }
  if (set.BlockSizeY > 1) {
    const std::string block = std::string(kBlockLineWord) + std::to_string(set.BlockSizeX) + "x" +
                              std::to_string(set.BlockSizeY) + "\n";
    detail::PutBytes(output, block.data(), block.size());
  }
  if (format.HeaderLine) {
    std::string header = format.NameColumn ? "name" : "";
    for (int k = 1; k <= dimension; ++k) {
      if (!header.empty()) header += separator;
      header += 'x';
      header += std::to_string(k);
    }
    if (format.FrequencyColumn) {
      header += separator;
      header += "freq";
    }
    header += '\n';
    detail::PutBytes(output, header.data(), header.size());
  }
  // One element takes at most 11 characters and its separator.
  constexpr std::size_t kElementRoom = 12;
  for (int i = 0; i < set.CodebookSize; ++i) {
    const BOOKNODE& node = set.Book[i];
    if (format.NameColumn) {
      const char* text = node.Name != nullptr && node.Name[0] != '\0' ? node.Name : "-";
      detail::PutBytes(output, text, std::strlen(text));
      detail::PutBytes(output, &separator, 1);
    }
    for (int k = 0; k < dimension; ++k) {
      char* room = detail::OutputRoom(output, kElementRoom);
      char* end = std::to_chars(room, room + kElementRoom, node.Vector[k]).ptr;
      *end++ = k + 1 < dimension || format.FrequencyColumn ? separator : '\n';
      output.Used += static_cast<std::size_t>(end - room);
    }
    if (format.FrequencyColumn) {
      char* room = detail::OutputRoom(output, kElementRoom);
      char* end = std::to_chars(room, room + kElementRoom, node.Freq).ptr;
      *end++ = '\n';
      output.Used += static_cast<std::size_t>(end - room);
    }
  }
  detail::CloseChunkOutput(output);
}

}  // namespace talivo
