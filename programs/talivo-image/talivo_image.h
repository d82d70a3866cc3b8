// The image program: its option table with the usage screen, and the run of
// its five operations (cut, rebuild, tiles, pack, unpack).
#ifndef TALIVO_PROGRAMS_TALIVO_IMAGE_TALIVO_IMAGE_H
#define TALIVO_PROGRAMS_TALIVO_IMAGE_TALIVO_IMAGE_H

#include <span>

#include "cli/options.h"

namespace talivo::image {

inline constexpr const char* kImageProgramName = "TALIVO-IMAGE";
inline constexpr const char* kImageProgramVersion = "V.0.01";
inline constexpr const char* kImageProgramDate = "22.12.26";

// Record numbers of the options in ImageOptions().
enum ImageOption : int {
  kAllChannelsOption,
  kIndexOrderOption,
  kNoPaddingOption,
  kImageOverwriteOption,
  kPlainOption,
  kImageQuietOption,
  kScaleOption,
  kThreadsOption,
  kWidthOption,
  kBlockWidthOption,
  kBlockHeightOption,
  kImageOptionCount,
};

// The program's option table.
std::span<OPTION> ImageOptions();
int ImageValue(ImageOption option);

// The usage screen, on standard output.
void PrintImageUsage();

}  // namespace talivo::image

// The whole run of the program: what `main` does.
int TalivoImageMain(int argc, char** argv);

#endif  // TALIVO_PROGRAMS_TALIVO_IMAGE_TALIVO_IMAGE_H
