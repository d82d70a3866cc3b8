// Fuzz target: the PNG reader (through libpng).
//
// The input is the whole file.  An image that was read must be consistent
// and come back unchanged after writing it as a PNG and reading it again.
#include "fuzz_image.h"

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const talivo::image::Image image = talivo::image::DecodePng(bytes, "in.png");
  fz::CheckImage(image);
  fz::CheckRoundTrip(image, "copy.png", false);
  return 0;
}
