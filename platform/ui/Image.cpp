/*
 * Creates, inverts, resamples, composites and stores RGBA images. drawSourceOver() gets its source
 * at the right size from scaledImage(), which reads pixels through sample(). sample() returns
 * premultiplied values and scaledImage() divides the alpha out again, so stored pixels stay
 * straight. The pixel loops rely on rgba holding width * height * 4 bytes, as blank() lays it out.
 */
#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"

namespace platform::ui {

Image Image::blank(int width, int height) {
  Image image;
  // A negative side becomes 0, which gives an empty image without bytes.
  image.pixelWidth = std::max(width, 0);
  image.pixelHeight = std::max(height, 0);
  // The cast comes before the products so that they are computed in size_t, not int. Zero bytes
  // make every pixel transparent black.
  image.rgba.assign(static_cast<size_t>(image.pixelWidth) * image.pixelHeight * 4, 0);
  image.size = Size{static_cast<double>(image.pixelWidth), static_cast<double>(image.pixelHeight)};
  return image;
}

Image invertedColorImage(const Image& image) {
  Image out = image;
  // Written as i + 3 < size because size - 3 would wrap around for an empty image.
  for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    out.rgba[i] = static_cast<std::uint8_t>(255 - out.rgba[i]);
    out.rgba[i + 1] = static_cast<std::uint8_t>(255 - out.rgba[i + 1]);
    out.rgba[i + 2] = static_cast<std::uint8_t>(255 - out.rgba[i + 2]);
  }
  return out;
}

namespace {

std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The premultiplied sample at a fractional pixel position (centres at .5).
void sample(const Image& image, double x, double y, double out[4]) {
  // Pixel 0 has its centre at 0.5, so half a pixel comes off to get an index with a fraction. In a
  // two-pixel row, x = 1.0 gives fx = 0.5: pixels 0 and 1 at half weight each. The clamp needs a
  // side of at least 1, which scaledImage() checks.
  const double fx = std::clamp(x - 0.5, 0.0, static_cast<double>(image.pixelWidth - 1));
  const double fy = std::clamp(y - 0.5, 0.0, static_cast<double>(image.pixelHeight - 1));
  const int x0 = static_cast<int>(fx);
  const int y0 = static_cast<int>(fy);
  // In the last column both indexes name the same pixel, so the weights still add up to 1.
  const int x1 = std::min(x0 + 1, image.pixelWidth - 1);
  const int y1 = std::min(y0 + 1, image.pixelHeight - 1);
  const double ax = fx - x0;
  const double ay = fy - y0;
  const int xs[2] = {x0, x1};
  const int ys[2] = {y0, y1};
  const double wx[2] = {1 - ax, ax};
  const double wy[2] = {1 - ay, ay};
  for (int c = 0; c < 4; ++c) out[c] = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const std::uint8_t* p = image.pixel(xs[i], ys[j]);
      const double w = wx[i] * wy[j];
      const double alpha = p[3] / 255.0;
      // Colour counts by its alpha, so a fully transparent pixel adds none.
      for (int c = 0; c < 3; ++c) out[c] += w * p[c] * alpha;
      out[3] += w * p[3];
    }
  }
}

}  // namespace

Image scaledImage(const Image& image, int width, int height) {
  Image out = Image::blank(width, height);
  out.isTemplate = image.isTemplate;
  // Also keeps the divisions below and the clamps in sample() valid, as no side is 0 after this.
  if (image.empty() || out.empty()) return out;
  const double sx = static_cast<double>(image.pixelWidth) / width;
  const double sy = static_cast<double>(image.pixelHeight) / height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double s[4];
      // Maps the centre of a target pixel into the source: from 2 pixels to 1, (0 + 0.5) * 2 =
      // 1.0, midway between the two.
      sample(image, (x + 0.5) * sx, (y + 0.5) * sy, s);
      std::uint8_t* p = out.pixel(x, y);
      const double alpha = s[3] / 255.0;
      // Back to straight colour: a sum of 100 at alpha 0.5 gives 200. Alpha 0 has no colour to
      // recover and must not be divided by.
      for (int c = 0; c < 3; ++c) p[c] = alpha > 0 ? clampByte(s[c] / alpha) : 0;
      p[3] = clampByte(s[3]);
    }
  }
  return out;
}

void drawSourceOver(Image& destination, const Image& source, const Rect& rect, double opacity) {
  const int w = static_cast<int>(std::lround(rect.size.width));
  const int h = static_cast<int>(std::lround(rect.size.height));
  if (w <= 0 || h <= 0 || source.empty()) return;
  const Image scaled = scaledImage(source, w, h);
  const int left = static_cast<int>(std::lround(rect.origin.x));
  // Frames count from the bottom; rows from the top.
  const int top = destination.pixelHeight - static_cast<int>(std::lround(rect.origin.y)) - h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = left + x;
      const int dy = top + y;
      // Clips pixel by pixel, so a rect partly outside the destination still draws its inner part.
      if (dx < 0 || dy < 0 || dx >= destination.pixelWidth || dy >= destination.pixelHeight) continue;
      const std::uint8_t* s = scaled.pixel(x, y);
      std::uint8_t* d = destination.pixel(dx, dy);
      const double sa = s[3] / 255.0 * std::clamp(opacity, 0.0, 1.0);
      const double da = d[3] / 255.0;
      // Both colours are straight, so each is weighted by its share of the result's alpha and the
      // sum divided by oa. Black at alpha 128 over opaque white: sa is about 0.502, oa is 1 and
      // the colour becomes 127.
      const double oa = sa + da * (1 - sa);
      for (int c = 0; c < 3; ++c)
        d[c] = oa > 0 ? clampByte((s[c] * sa + d[c] * da * (1 - sa)) / oa) : 0;
      d[3] = clampByte(oa * 255.0);
    }
  }
}

std::optional<Image> readImageFile(const std::filesystem::path& path) {
  auto bytes = plist::readWholeFile(path);
  if (!bytes) return std::nullopt;
  const std::string text(bytes->begin(), bytes->end());
  // The first match is the end of the header, even if the pixel bytes happen to contain the same
  // text.
  const size_t end = text.find("ENDHDR\n");
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return std::nullopt;
  std::istringstream header(text.substr(3, end - 3));
  int width = -1, height = -1, depth = 0, maxval = 0;
  std::string word, tupltype;
  // Fields may come in any order and unknown words are skipped. A value that is not a number
  // becomes 0 and ends the loop; the checks below then refuse it.
  while (header >> word) {
    if (word == "WIDTH") header >> width;
    else if (word == "HEIGHT") header >> height;
    else if (word == "DEPTH") header >> depth;
    else if (word == "MAXVAL") header >> maxval;
    else if (word == "TUPLTYPE") header >> tupltype;
  }
  // The limit on the sides keeps the byte count at or below 4096 * 4096 * 4 = 67108864.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || depth != 4 || maxval != 255 ||
      tupltype != "RGB_ALPHA")
    return std::nullopt;
  // 7 is the length of "ENDHDR\n". As that text was found, start is at most text.size() and the
  // subtraction below cannot wrap.
  const size_t start = end + 7;
  const size_t count = static_cast<size_t>(width) * height * 4;
  // Too few bytes and trailing bytes are both refused, so the copy fills rgba exactly.
  if (text.size() - start != count) return std::nullopt;
  Image image = Image::blank(width, height);
  std::copy(bytes->begin() + static_cast<std::ptrdiff_t>(start), bytes->end(), image.rgba.begin());
  return image;
}

bool writeImageFile(const std::filesystem::path& path, const Image& image) {
  // Point size and template flag are not written; an image read back has its pixel size as point
  // size.
  std::string out = "P7\nWIDTH " + std::to_string(image.pixelWidth) + "\nHEIGHT " +
                    std::to_string(image.pixelHeight) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.append(image.rgba.begin(), image.rgba.end());
  return plist::writeAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

}  // namespace platform::ui
