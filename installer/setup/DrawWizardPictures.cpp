// Draws both wizards' summary pictures into a resources folder at build
// time: "Success" (a green disc with a check mark) and "AlertCautionIcon" (a
// yellow warning sign). Each shape is a layer of one colour whose alpha is
// the shape's coverage of the pixel, taken from its signed distance, and the
// layers are laid over each other with source-over.
//   quarix_draw_wizard_pictures FOLDER

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "platform/ui/Image.h"

using platform::ui::Image;

namespace {

constexpr int kPixels = 128;

struct Colour {
  std::uint8_t r, g, b;
};

struct Point {
  double x, y;
};

// Distances are in units of the picture's width, negative inside; y runs down.
using Distance = std::function<double(Point)>;

double toSegment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

Distance circle(Point centre, double radius) {
  return [=](Point p) { return std::hypot(p.x - centre.x, p.y - centre.y) - radius; };
}

// A stroke of the given half width with round ends.
Distance stroke(Point a, Point b, double halfWidth) {
  return [=](Point p) { return toSegment(p, a, b) - halfWidth; };
}

// A triangle with its corners rounded by `rounding`.
Distance roundedTriangle(Point a, Point b, Point c, double rounding) {
  return [=](Point p) {
    const double edge = std::min({toSegment(p, a, b), toSegment(p, b, c), toSegment(p, c, a)});
    auto side = [&](Point u, Point v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
    const double s1 = side(a, b), s2 = side(b, c), s3 = side(c, a);
    const bool inside = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
    return (inside ? -edge : edge) - rounding;
  };
}

Distance united(Distance first, Distance second) {
  return [=](Point p) { return std::min(first(p), second(p)); };
}

void layOver(Image& picture, Colour colour, const Distance& shape) {
  Image layer = Image::blank(picture.pixelWidth, picture.pixelHeight);
  for (int y = 0; y < layer.pixelHeight; ++y) {
    for (int x = 0; x < layer.pixelWidth; ++x) {
      const Point centre{(x + 0.5) / layer.pixelWidth, (y + 0.5) / layer.pixelHeight};
      // A pixel's coverage falls from 1 to 0 across one pixel's width of the edge.
      const double coverage = std::clamp(0.5 - shape(centre) * layer.pixelWidth, 0.0, 1.0);
      std::uint8_t* p = layer.pixel(x, y);
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  platform::ui::drawSourceOver(picture, layer, platform::ui::makeRect(0, 0, picture.pixelWidth, picture.pixelHeight));
}

Image success() {
  Image picture = Image::blank(kPixels, kPixels);
  layOver(picture, {0x2E, 0x9E, 0x48}, circle({0.5, 0.5}, 0.46));
  layOver(picture, {0xFF, 0xFF, 0xFF},
          united(stroke({0.29, 0.52}, {0.44, 0.67}, 0.055), stroke({0.44, 0.67}, {0.72, 0.35}, 0.055)));
  return picture;
}

Image caution() {
  Image picture = Image::blank(kPixels, kPixels);
  layOver(picture, {0xF2, 0xBE, 0x1A}, roundedTriangle({0.5, 0.1}, {0.92, 0.86}, {0.08, 0.86}, 0.04));
  layOver(picture, {0x1A, 0x1A, 0x1A}, united(stroke({0.5, 0.36}, {0.5, 0.6}, 0.045), circle({0.5, 0.73}, 0.05)));
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc == 2 ? argv[1] : "";
  if (folder.empty()) {
    std::fprintf(stderr, "usage: quarix_draw_wizard_pictures FOLDER\n");
    return 2;
  }
  const std::pair<const char*, Image> pictures[] = {{"Success", success()}, {"AlertCautionIcon", caution()}};
  for (const auto& [name, picture] : pictures) {
    const auto path = folder / (std::string(name) + ".pam");
    if (!platform::ui::writeImageFile(path, picture)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
