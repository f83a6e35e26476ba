// Draws the wizards' two summary pictures into a folder at build time:
// "AlertCautionIcon" (a yellow warning triangle with an exclamation mark) and
// "Success" (a green disc with a white tick), 128 pixels square, each pixel
// covered or not (no smoothing is needed at the size they are shown).
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/ui/Image.h"

using platform::ui::Image;

namespace {

constexpr int kSize = 128;

void setPixel(Image& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = image.pixel(x, y);
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

Image caution() {
  Image image = Image::blank(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
      const bool triangle = v > 0.08 && v < 0.92 && std::fabs(u - 0.5) < (v - 0.08) * 0.6;
      if (!triangle) continue;
      const bool mark = (std::fabs(u - 0.5) < 0.05 && v > 0.35 && v < 0.7) || std::hypot(u - 0.5, v - 0.8) < 0.05;
      if (mark) setPixel(image, x, y, 30, 30, 30);
      else setPixel(image, x, y, 242, 190, 25);
    }
  }
  return image;
}

Image success() {
  Image image = Image::blank(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
      if (std::hypot(u - 0.5, v - 0.5) > 0.46) continue;
      const bool tick = segmentDistance(u, v, 0.28, 0.52, 0.44, 0.68) < 0.06 ||
                        segmentDistance(u, v, 0.44, 0.68, 0.74, 0.34) < 0.06;
      if (tick) setPixel(image, x, y, 255, 255, 255);
      else setPixel(image, x, y, 40, 160, 70);
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc == 2 ? argv[1] : "";
  bool written = !folder.empty();
  if (written) {
    written = platform::ui::writeImageFile(folder + "/AlertCautionIcon.pam", caution()) &&
              platform::ui::writeImageFile(folder + "/Success.pam", success());
  }
  if (!written) std::fprintf(stderr, "quarix_draw_wizard_pictures FOLDER: the pictures could not be written\n");
  return written ? 0 : 1;
}
