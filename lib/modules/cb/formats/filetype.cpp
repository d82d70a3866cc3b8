// Finding the input file and telling its kind from its first line.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include "cb/boundary.h"
#include "cb/formats/header_text.h"
#include "cb/internal.h"

namespace talivo {

namespace {

// Recognizes a file by its first line, trying the given name as it stands and then names made with
// default extensions. The decimal digits of `order` choose the extensions and their sequence, so
// 213 tries cb, ts and pa. The first candidate that exists and is recognized wins, and only then
// is the caller's name replaced.
int FileTypeOf(const std::string& name) {
  std::FILE* file = OpenFile(name, kModeRead, 0);
  char line[kTextFieldSize];
  const int count = detail::ReadLine(file, line);
  CloseFile(file);
  return count == 0 ? kFileTypeNone : RecognizeVersionstr(line);
}

const char* DefaultExtension(char digit) {
  switch (digit) {
    case '1':
      return "ts";
    case '2':
      return "cb";
    case '3':
      return "pa";
    default:
      return nullptr;
  }
}

}  // namespace

int DetermineCBFileTypeConsideringOrder(std::string& name, int order) {
  const detail::Boundary boundary;
  if (ExistFile(name)) {
    const int type = FileTypeOf(name);
    if (type != kFileTypeNone) return type;
  }
  for (const char digit : std::to_string(order)) {
    const char* extension = DefaultExtension(digit);
    // A digit is checked only when its turn comes: order 14 tries ts first and ends in this error
    // only if that finds nothing.
    if (extension == nullptr)
      ErrorExit("ERROR: invalid priority order in DetermineCBFileTypeConsideringOrder: %d\n",
                order);
    std::string candidate = name;
    CheckFileName(candidate, extension);
    if (!ExistFile(candidate)) continue;
    const int type = FileTypeOf(candidate);
    if (type != kFileTypeNone) {
      name = candidate;
      return type;
    }
  }
  return kFileTypeNone;
}

}  // namespace talivo
