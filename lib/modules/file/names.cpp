// File-name rules: base names, default extensions, comparison.
#include <talivo/file.h>

namespace talivo {

void PickFileName(const std::string& source, std::string& target) {
  // The first "." anywhere in the name ends the base name.
  target = source.substr(0, source.find('.'));
}

void CheckFileName(std::string& name, std::string_view extension) {
  const std::size_t last = name.find_last_of("./\\");
  if (last != std::string::npos && name[last] == '.') return;
  name += '.';
  name += extension;
}

int EqualFileNames(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return 0;
  return 1;
}

}  // namespace talivo
