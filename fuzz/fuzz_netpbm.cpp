// Fuzz target: the PGM and PPM reader.
//
// The input is the whole file.  An image that was read must be consistent
// and come back unchanged after writing it in the same form (binary or
// plain) and reading it again.
#include "fuzz_image.h"

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const talivo::image::Image image = talivo::image::DecodeNetpbm(bytes, "in.pnm");
  fz::CheckImage(image);
  const bool plain = bytes[1] == '2' || bytes[1] == '3';
  fz::CheckRoundTrip(image, "copy.pnm", plain);
  return 0;
}
