// Shared checks of the image fuzz targets.
#ifndef TALIVO_FUZZ_FUZZ_IMAGE_H
#define TALIVO_FUZZ_FUZZ_IMAGE_H

#include <string>

#include "fuzz_support.h"
#include "image/image.h"

namespace talivo::fuzz {

// Fails unless the image's shape and samples agree with each other.
inline void CheckImage(const image::Image& image) {
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      image.maxval < 1 || image.maxval > 65535)
    Fail("image of %d x %d pixels, %d channels, maxval %d\n", image.width, image.height,
         image.channels, image.maxval);
  if (image.samples.size() != static_cast<std::size_t>(image.width) *
                                  static_cast<std::size_t>(image.height) *
                                  static_cast<std::size_t>(image.channels))
    Fail("%zu samples\n", image.samples.size());
  for (const std::uint16_t sample : image.samples)
    if (sample > image.maxval) Fail("sample %d above the maxval %d\n", sample, image.maxval);
}

// Writes the image under the name in the work directory and reads it back;
// fails unless it is the same image.  PNG files hold only maxvals 255 and
// 65535, which are the only ones the PNG reader gives.
inline void CheckRoundTrip(const image::Image& image, const std::string& name, bool plain) {
  ClearWorkDir();
  const std::string path = InWorkDir(name);
  image::WriteImage(path, image, plain, 1);
  const image::Image copy = image::ReadImage(path);
  if (copy.width != image.width || copy.height != image.height || copy.channels != image.channels ||
      copy.maxval != image.maxval || copy.samples != image.samples)
    Fail("round trip changed the image\n");
  ClearWorkDir();
}

}  // namespace talivo::fuzz

#endif  // TALIVO_FUZZ_FUZZ_IMAGE_H
