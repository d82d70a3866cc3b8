// Image files: the choice of reader, PGM and PPM read and written by this
// code, and the choice of writer by the output's extension.
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "image.h"

namespace talivo::image {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Samples per line of the plain formats (each at most 6 characters), so
// that no line exceeds 70 characters.
constexpr int kPlainSamplesPerLine = 10;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The header and the plain raster of a Netpbm file: numbers between white
// space and comments ("#" to the end of the line).
class NetpbmScanner {
 public:
  NetpbmScanner(std::string_view bytes, const std::string& name) : bytes_(bytes), name_(name) {}

  // The next decimal number; `what` names it in the messages.  Values above
  // the int range read as INT_MAX (every caller refuses them).
  int Number(const char* what, bool commentsAllowed) {
    SkipSpace(commentsAllowed);
    if (position_ == bytes_.size())
      ErrorExit("ERROR: %s: the file ends before the %s.\n", name_.c_str(), what);
    if (!IsDigit(Byte()))
      ErrorExit("ERROR: %s: the %s is not a decimal number.\n", name_.c_str(), what);
    std::int64_t value = 0;
    while (position_ < bytes_.size() && IsDigit(Byte())) {
      value = value * 10 + (Byte() - '0');
      if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
      ++position_;
    }
    return static_cast<int>(value);
  }

  // After the maxval of a binary file: exactly one white-space byte.
  void OneSpace() {
    if (position_ == bytes_.size() || !IsSpace(Byte()))
      ErrorExit("ERROR: %s: no white space after the maxval.\n", name_.c_str());
    ++position_;
  }

  std::string_view Rest() const { return bytes_.substr(position_); }
  void Skip(std::size_t count) { position_ += count; }

 private:
  int Byte() const { return static_cast<unsigned char>(bytes_[position_]); }
  void SkipSpace(bool commentsAllowed) {
    while (position_ < bytes_.size()) {
      if (IsSpace(Byte())) {
        ++position_;
      } else if (commentsAllowed && Byte() == '#') {
        while (position_ < bytes_.size() && Byte() != '\n') ++position_;
      } else {
        return;
      }
    }
  }

  std::string_view bytes_;
  const std::string& name_;
  std::size_t position_ = 2;  // after the magic number
};

std::string Extension(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = UpperAscii(c);
  return extension;
}

}  // namespace

std::int64_t SampleCount(const Image& image, const std::string& name) {
  if (image.width < 1 || image.height < 1)
    ErrorExit("ERROR: %s: the image has no pixels (%d x %d).\n", name.c_str(), image.width,
              image.height);
  // Each factor is checked against what is left of the limit before it is
  // multiplied in, so that no product of sides from a file can overflow.
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  const std::int64_t channels = std::max(image.channels, 1);
  if (width > kMaxSamples || height > kMaxSamples / width ||
      channels > kMaxSamples / (width * height))
    ErrorExit("ERROR: %s: an image of %d x %d pixels is too large.\n", name.c_str(), image.width,
              image.height);
  return width * height * channels;
}

void AllocateSamples(Image& image, const std::string& name) {
  const std::int64_t samples = SampleCount(image, name);
  ensurememory(samples * 2);
  image.samples.assign(static_cast<std::size_t>(samples), 0);
}

Image DecodeNetpbm(std::string_view bytes, const std::string& name) {
  const char kind = bytes.size() >= 2 && bytes[0] == 'P' ? bytes[1] : '\0';
  if (kind != '2' && kind != '3' && kind != '5' && kind != '6')
    ErrorExit("ERROR: %s is no PNG, PGM or PPM image.\n", name.c_str());
  const bool plain = kind == '2' || kind == '3';
  NetpbmScanner scanner(bytes, name);
  Image image;
  image.channels = kind == '3' || kind == '6' ? 3 : 1;
  image.width = scanner.Number("width", true);
  image.height = scanner.Number("height", true);
  image.maxval = scanner.Number("maxval", true);
  if (image.maxval < 1 || image.maxval > 65535)
    ErrorExit("ERROR: %s: the maxval %d is out of range (1 to 65535).\n", name.c_str(),
              image.maxval);
  const std::int64_t samples = SampleCount(image, name);
  const auto width = static_cast<std::int64_t>(BytesPerSample(image.maxval));

  // The data must be there before the samples are allocated: a plain sample
  // takes a digit and a separator (the last one a digit), a binary one its
  // bytes.
  if (plain) {
    if (static_cast<std::int64_t>(scanner.Rest().size()) < 2 * samples - 1)
      ErrorExit("ERROR: %s: the pixel data is truncated (%zu bytes for %lld samples).\n",
                name.c_str(), scanner.Rest().size(), static_cast<long long>(samples));
    AllocateSamples(image, name);
    for (std::uint16_t& sample : image.samples) {
      const int value = scanner.Number("end of the pixel data", true);
      if (value > image.maxval)
        ErrorExit("ERROR: %s: the sample %d exceeds the maxval %d.\n", name.c_str(), value,
                  image.maxval);
      sample = static_cast<std::uint16_t>(value);
    }
    return image;
  }
  scanner.OneSpace();
  const std::string_view raster = scanner.Rest();
  if (static_cast<std::int64_t>(raster.size()) / width < samples)
    ErrorExit("ERROR: %s: the pixel data is truncated (%zu of %lld bytes).\n", name.c_str(),
              raster.size(), static_cast<long long>(samples * width));
  AllocateSamples(image, name);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    const auto* at =
        reinterpret_cast<const unsigned char*>(raster.data()) + i * static_cast<std::size_t>(width);
    const int value = width == 2 ? at[0] << 8 | at[1] : at[0];
    if (value > image.maxval)
      ErrorExit("ERROR: %s: the sample %d exceeds the maxval %d.\n", name.c_str(), value,
                image.maxval);
    image.samples[i] = static_cast<std::uint16_t>(value);
  }
  return image;
}

Image DecodeImage(std::string_view bytes, const std::string& name) {
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return DecodePng(bytes, name);
  return DecodeNetpbm(bytes, name);
}

Image ReadImage(const std::string& name) {
  std::FILE* file = OpenFile(name, kModeRead, 0);
  std::string bytes;
  const std::int64_t size = BytesLeftInFile(file);
  if (size > 0) {
    ensurememory(size);
    bytes.reserve(static_cast<std::size_t>(size));
  }
  char buffer[kFileBufferSize];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  if (std::ferror(file)) ErrorExit("ERROR: %s: read error.\n", name.c_str());
  CloseFile(file);
  return DecodeImage(bytes, name);
}

Format FormatOfName(const std::string& name) {
  const std::string extension = Extension(name);
  if (extension == "PNG") return Format::Png;
  if (extension == "PGM") return Format::Pgm;
  if (extension == "PPM") return Format::Ppm;
  if (extension == "PNM") return Format::Pnm;
  return Format::Unknown;
}

void CheckOutputFormat(const std::string& name, int channels) {
  const Format format = FormatOfName(name);
  if (format == Format::Unknown)
    ErrorExit("ERROR: %s: unknown image format (use .png, .pgm, .ppm or .pnm).\n", name.c_str());
  if (format == Format::Png) return;
  if ((format == Format::Pgm && channels != 1) || (format == Format::Ppm && channels != 3) ||
      (format == Format::Pnm && channels != 1 && channels != 3))
    ErrorExit("ERROR: %s: this format cannot hold %d channel%s per pixel.\n", name.c_str(),
              channels, channels == 1 ? "" : "s");
}

void WriteNetpbm(const std::string& name, const Image& image, bool plain, int overwrite) {
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  const char kind = image.channels == 3 ? (plain ? '3' : '6') : (plain ? '2' : '5');
  WriteFormatted(file, "P%c\n%d %d\n%d\n", kind, image.width, image.height, image.maxval);
  if (plain) {
    int onLine = 0;
    for (const std::uint16_t sample : image.samples) {
      const bool last = ++onLine == kPlainSamplesPerLine;
      WriteFormatted(file, "%d%c", sample, last ? '\n' : ' ');
      if (last) onLine = 0;
    }
    if (onLine != 0) WriteByte(file, '\n');
  } else {
    // In pieces, so that writing takes no second copy of a large image.
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    const bool wide = image.maxval > 255;
    std::string raster;
    raster.reserve(kPiece * 2);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
      const std::uint16_t sample = image.samples[i];
      if (wide) raster.push_back(static_cast<char>(sample >> 8));
      raster.push_back(static_cast<char>(sample & 0xFF));
      if (raster.size() >= kPiece * (wide ? 2 : 1) || i + 1 == image.samples.size()) {
        WriteBytes(file, raster.data(), raster.size());
        raster.clear();
      }
    }
  }
  CloseFile(file);
}

void WriteImage(const std::string& name, const Image& image, bool plain, int overwrite) {
  CheckOutputFormat(name, image.channels);
  if (FormatOfName(name) == Format::Png)
    WritePng(name, image, overwrite);
  else
    WriteNetpbm(name, image, plain, overwrite);
}

}  // namespace talivo::image
