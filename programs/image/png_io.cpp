// PNG files through libpng.
//
// libpng reports errors by a jump out of its callbacks.  The jump only ever
// crosses two kinds of frame here: the guard, whose frame holds nothing but
// the jump buffer's return, and the bodies that do the work, which own no
// C++ objects (the pixel rows they fill are plain malloc'd memory held by
// the job record of the caller).  The caller turns a failure into the
// "ERROR" message after libpng's structures are released.
#include <png.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"

namespace talivo::image {

namespace {

constexpr std::size_t kMessageSize = 200;

// What a read or write shares with libpng's callbacks: plain data only.
struct PngJob {
  char message[kMessageSize];
  // Reading: the file's bytes.
  const unsigned char* data;
  std::size_t size;
  std::size_t position;
  // The image: shape, and rows of rowBytes bytes (malloc'd when reading).
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  int depth;
  std::size_t rowBytes;
  unsigned char* pixels;
  bool tooLarge;
  // Writing: the output file, and the samples, turned into one row of
  // `pixels` at a time so that writing takes no copy of the whole image.
  std::FILE* file;
  const std::uint16_t* samples;
  int maxval;
};

// Row y of the samples into the row buffer: samples of a maxval other than
// the full range of the depth are scaled to it, rounded.
void FillRow(PngJob* job, png_uint_32 y) {
  const bool wide = job->depth == 16;
  const int full = wide ? 65535 : 255;
  const std::size_t count = static_cast<std::size_t>(job->width) * job->channels;
  const std::uint16_t* row = job->samples + static_cast<std::size_t>(y) * count;
  std::size_t k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int value =
        job->maxval == full
            ? row[i]
            : static_cast<int>((std::int64_t{row[i]} * full + job->maxval / 2) / job->maxval);
    if (wide) job->pixels[k++] = static_cast<unsigned char>(value >> 8);
    job->pixels[k++] = static_cast<unsigned char>(value & 0xFF);
  }
}

void OnError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, kMessageSize, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void ReadFromMemory(png_structp png, png_bytep out, std::size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (count > job->size - job->position) png_error(png, "the file ends early");
  std::memcpy(out, job->data + job->position, count);
  job->position += count;
}

void ReadBody(png_structp png, png_infop info, PngJob* job) {
  png_set_read_fn(png, job, ReadFromMemory);
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  job->width = png_get_image_width(png, info);
  job->height = png_get_image_height(png, info);
  job->channels = png_get_channels(png, info);
  job->depth = png_get_bit_depth(png, info);
  job->rowBytes = png_get_rowbytes(png, info);
  // Each side is checked before it is multiplied in, as the other readers
  // do, whatever limits libpng itself sets.
  const std::int64_t width = job->width;
  const std::int64_t height = job->height;
  if (width < 1 || height < 1 || width > kMaxSamples || height > kMaxSamples / width ||
      job->channels > kMaxSamples / (width * height)) {
    job->tooLarge = true;
    return;
  }
  const std::int64_t samples = width * height * job->channels;
  const std::int64_t bytes = static_cast<std::int64_t>(job->rowBytes) * job->height;
  ensurememory(2 * bytes + 3 * samples);
  job->pixels = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes)));
  if (job->pixels == nullptr) png_error(png, "out of memory");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < job->height; ++y)
      png_read_row(png, job->pixels + y * job->rowBytes, nullptr);
  png_read_end(png, nullptr);
}

void WriteBody(png_structp png, png_infop info, PngJob* job) {
  static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                        PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_init_io(png, job->file);
  png_set_IHDR(png, info, job->width, job->height, job->depth, kColorTypes[job->channels - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < job->height; ++y) {
    FillRow(job, y);
    png_write_row(png, job->pixels);
  }
  png_write_end(png, info);
}

// The one place that catches libpng's jump: true when the body returned.
template <void (*Body)(png_structp, png_infop, PngJob*)>
bool Guarded(png_structp png, png_infop info, PngJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  Body(png, info, job);
  return true;
}

PngJob EmptyJob() {
  PngJob job;
  std::memset(&job, 0, sizeof job);
  return job;
}

}  // namespace

Image DecodePng(std::string_view bytes, const std::string& name) {
  PngJob job = EmptyJob();
  job.data = reinterpret_cast<const unsigned char*>(bytes.data());
  job.size = bytes.size();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) ErrorExit("ERROR: %s: libpng could not start.\n", name.c_str());
  const bool read = Guarded<ReadBody>(png, info, &job);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) {
    std::free(job.pixels);
    ErrorExit("ERROR: %s: corrupt or truncated PNG file (%s).\n", name.c_str(), job.message);
  }
  if (job.tooLarge)
    ErrorExit("ERROR: %s: an image of %u x %u pixels is too large.\n", name.c_str(), job.width,
              job.height);

  Image image;
  image.width = static_cast<int>(job.width);
  image.height = static_cast<int>(job.height);
  image.channels = job.channels;
  image.maxval = job.depth == 16 ? 65535 : 255;
  AllocateSamples(image, name);
  std::size_t k = 0;
  for (png_uint_32 y = 0; y < job.height; ++y) {
    const unsigned char* row = job.pixels + y * job.rowBytes;
    const std::size_t count = static_cast<std::size_t>(job.width) * job.channels;
    for (std::size_t i = 0; i < count; ++i)
      image.samples[k++] =
          job.depth == 16 ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
  }
  std::free(job.pixels);
  return image;
}

void WritePng(const std::string& name, const Image& image, int overwrite) {
  const bool wide = image.maxval > 255;
  const std::size_t rowBytes =
      static_cast<std::size_t>(image.width) * image.channels * (wide ? 2 : 1);
  std::vector<unsigned char> pixels(rowBytes);

  PngJob job = EmptyJob();
  job.width = static_cast<png_uint_32>(image.width);
  job.height = static_cast<png_uint_32>(image.height);
  job.channels = image.channels;
  job.depth = wide ? 16 : 8;
  job.rowBytes = rowBytes;
  job.pixels = pixels.data();
  job.samples = image.samples.data();
  job.maxval = image.maxval;
  job.file = OpenFile(name, kModeWrite, overwrite);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) ErrorExit("ERROR: %s: libpng could not start.\n", name.c_str());
  const bool written = Guarded<WriteBody>(png, info, &job);
  png_destroy_write_struct(&png, &info);
  if (!written) ErrorExit("ERROR: %s: PNG writing failed (%s).\n", name.c_str(), job.message);
  CloseFile(job.file);
}

}  // namespace talivo::image
