// Fuzz target: file type detection with its search for default extensions.
//
// Input layout: byte 0 chooses which candidate files exist (bits 0 to 2: the
// name itself, the name with "cb", with "pa"), the name asked for (bits 3
// and 4) and the search order (bits 5 to 7); byte 1 bit 0 adds the name with
// "ts", bit 1 makes the name itself a directory.  The rest holds the
// contents of the candidates in that order, separated by the bytes FF FF.
// Whatever is found must be a file whose first line starts with the type
// word of the type returned, reached by the documented names only.
#include <sys/stat.h>
#include <talivo/cb.h>
#include <talivo/file.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fuzz_support.h"

namespace {

using talivo::fuzz::Fail;

constexpr std::array<const char*, 4> kNames = {"data", "data.cb", "sub.d/data", "Data.PA"};
constexpr std::array<int, 8> kOrders = {23, 32, 321, 1, 123, 0, 14, -5};

const char* TypeWord(int type) {
  switch (type) {
    case talivo::kFileTypeTrainingSet:
      return "VQ TRAINING SET";
    case talivo::kFileTypeCodebook:
      return "VQ CODEBOOK";
    case talivo::kFileTypePartitioning:
      return "VQ PARTITIONING";
    default:
      return nullptr;
  }
}

// The name with the extension added the way the search adds it: only when
// the last component has none.
std::string WithExtension(const std::string& name, const char* extension) {
  std::string completed = name;
  talivo::CheckFileName(completed, extension);
  return completed;
}

}  // namespace

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  if (size < 2) return 0;
  const int selector = data[0];
  const int extra = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string_view> contents;
  while (contents.size() < 3) {
    const std::size_t cut = rest.find("\xff\xff");
    if (cut == std::string_view::npos) break;
    contents.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 2);
  }
  contents.push_back(rest);

  const std::string given = fz::InWorkDir(kNames[static_cast<std::size_t>((selector >> 3) & 3)]);
  const int order = kOrders[static_cast<std::size_t>((selector >> 5) & 7)];
  const std::string candidates[] = {given, WithExtension(given, "cb"), WithExtension(given, "pa"),
                                    WithExtension(given, "ts")};
  const bool present[] = {(selector & 1) != 0, (selector & 2) != 0, (selector & 4) != 0,
                          (extra & 1) != 0};
  ::mkdir(fz::InWorkDir("sub.d").c_str(), 0755);
  std::size_t next = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!present[k]) continue;
    if (k == 0 && (extra & 2) != 0) {
      ::mkdir(candidates[0].c_str(), 0755);
      continue;
    }
    const std::string_view bytes = next < contents.size() ? contents[next] : std::string_view();
    ++next;
    // A name that already has an extension is its own candidate; it may
    // have been made a directory above.
    if (std::filesystem::is_directory(candidates[k])) continue;
    fz::WriteFileBytes(candidates[k], bytes);
  }

  std::string name = given;
  const int type = talivo::DetermineCBFileTypeConsideringOrder(name, order);
  if (type < 0 || type > 3) Fail("type %d\n", type);
  if (type == talivo::kFileTypeNone) {
    if (name != given) Fail("name changed to %s without a result\n", name.c_str());
  } else {
    bool documented = false;
    for (const std::string& candidate : candidates) documented |= name == candidate;
    if (!documented) Fail("found under the name %s\n", name.c_str());
    const std::string first = fz::ReadFileBytes(name).substr(0, 79);
    const char* word = TypeWord(type);
    if (first.compare(0, std::strlen(word), word) != 0)
      Fail("type %d for a file that begins with %s\n", type, first.c_str());
  }
  fz::ClearWorkDir();
  return 0;
}
