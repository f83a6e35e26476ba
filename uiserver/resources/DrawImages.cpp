// Draws the user-interface server's pictures into a folder at build time:
// the menu-bar icons (plain and "_dkmd" template forms), their animation
// frames, the alert's warning sign and the application icon. Simple shapes,
// anti-aliased by sampling each pixel on a 4 x 4 grid.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/ui/Image.h"

using platform::ui::Image;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Channels run from 0 to 1. paint scales them to bytes, and alpha 1 is opaque.
struct Colour {
  double r, g, b, a;
};

// Fills every pixel where `inside` holds (coordinates 0..1, y down).
void paint(Image& image, const Colour& colour, const std::function<bool(double, double)>& inside) {
  // Blends source-over on straight (not premultiplied) colour, so later paint calls cover earlier
  // ones. With 8 of 16 samples inside, opaque colour and an empty pixel, a and oa are 0.5, the
  // channel stays c * 255 and alpha becomes 128.
  for (int y = 0; y < image.pixelHeight; ++y) {
    for (int x = 0; x < image.pixelWidth; ++x) {
      int hits = 0;
      // Samples sit at the centres of the sub-cells, at 0.125, 0.375, 0.625 and 0.875 of the
      // pixel, then are divided by the image size. Shapes are therefore independent of the
      // resolution.
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (inside((x + (sx + 0.5) / 4) / image.pixelWidth, (y + (sy + 0.5) / 4) / image.pixelHeight)) ++hits;
      // Also keeps oa above zero for an opaque colour; an untouched empty pixel would otherwise
      // divide by zero below.
      if (hits == 0) continue;
      const double a = colour.a * hits / 16.0;
      std::uint8_t* p = image.pixel(x, y);
      const double da = p[3] / 255.0;
      const double oa = a + da * (1 - a);
      const double c[3] = {colour.r, colour.g, colour.b};
      // Must run before p[3] is overwritten, though da already holds the old alpha as a fraction.
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(std::lround((c[i] * 255 * a + p[i] * da * (1 - a)) / oa));
      p[3] = static_cast<std::uint8_t>(std::lround(oa * 255));
    }
  }
}

// Both edges count as inside. An inner radius of 0 gives a full disc, which the Disabled icon uses
// to clip its bar.
bool ring(double x, double y, double outer, double inner) {
  const double d = std::hypot(x - 0.5, y - 0.5);
  return d <= outer && d >= inner;
}

bool disc(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) <= r; }

// The angle of a point around the centre, 0 at the top, clockwise, 0..1.
double turn(double x, double y) {
  // The swapped arguments put zero at the top: right gives 0.25, bottom 0.5, and left gives -0.25,
  // which the next line wraps to 0.75.
  double a = std::atan2(x - 0.5, 0.5 - y) / (2 * kPi);
  return a < 0 ? a + 1 : a;
}

enum class Kind { Application, Disabled, Error, ErrorDisabled, Alert, Scanning, Updating };

// frame and frames matter just for Scanning and Updating, where frames divides and must not be 0.
// The dark form turns blue, red and green into black, while grey stays grey.
Image icon(Kind kind, int pixels, bool dark, int frame, int frames) {
  Image image = Image::blank(pixels, pixels);
  const Colour ink = dark ? Colour{0, 0, 0, 1} : Colour{0.12, 0.35, 0.75, 1};
  const Colour grey{0.5, 0.5, 0.5, 1};
  const Colour red{0.85, 0.1, 0.1, 1};
  switch (kind) {
    case Kind::Application:
      paint(image, ink, [](double x, double y) { return ring(x, y, 0.45, 0.3) || disc(x, y, 0.72, 0.72, 0.12); });
      break;
    case Kind::Disabled:
      paint(image, grey, [](double x, double y) { return ring(x, y, 0.45, 0.3); });
      // A diagonal bar from top left to bottom right, cut off at radius 0.5 so that it pokes
      // slightly out of the ring.
      paint(image, grey, [](double x, double y) { return std::fabs(x - y) < 0.06 && ring(x, y, 0.5, 0); });
      break;
    case Kind::Error:
    case Kind::ErrorDisabled: {
      const Colour c = kind == Kind::Error ? (dark ? ink : red) : grey;
      paint(image, c, [](double x, double y) { return ring(x, y, 0.45, 0.32); });
      paint(image, c, [](double x, double y) {
        return (std::fabs(x - 0.5) < 0.06 && y > 0.25 && y < 0.6) || disc(x, y, 0.5, 0.72, 0.06);
      });
      break;
    }
    case Kind::Alert:
      paint(image, dark ? ink : red, [](double x, double y) {
        // A triangle with its tip at y 0.1. The half-width grows with y to 0.44 near y 0.9, so the
        // base spans about 0.06 to 0.94.
        return y > 0.1 && y < 0.9 && std::fabs(x - 0.5) < (y - 0.1) * 0.55;
      });
      break;
    case Kind::Scanning:
      paint(image, ink, [](double x, double y) { return ring(x, y, 0.45, 0.3); });
      paint(image, dark ? ink : red, [=](double x, double y) {
        // The wedge covers 0.15 of a turn clockwise from frame / frames. For frame 14 of 15 it
        // starts at 0.933 and crosses the top: a point at 0.05 gives t = -0.883, wrapped to u =
        // 0.117, so it is inside.
        const double t = turn(x, y) - static_cast<double>(frame) / frames;
        const double u = t < 0 ? t + 1 : t;
        return ring(x, y, 0.5, 0.25) && u < 0.15;
      });
      break;
    case Kind::Updating:
      paint(image, ink, [](double x, double y) { return ring(x, y, 0.45, 0.3); });
      paint(image, dark ? ink : Colour{0.1, 0.6, 0.2, 1}, [=](double x, double y) {
        // The dot travels clockwise from the top. Its orbit of 0.375 is the middle of the ring's
        // band, 0.3 to 0.45; frame 0 is centred at (0.5, 0.125).
        const double a = 2 * kPi * frame / frames;
        return disc(x, y, 0.5 + 0.375 * std::sin(a), 0.5 - 0.375 * std::cos(a), 0.12);
      });
      break;
  }
  return image;
}

bool write(const std::string& folder, const std::string& name, const Image& image) {
  if (platform::ui::writeImageFile(folder + "/" + name + ".pam", image)) return true;
  std::fprintf(stderr, "cannot write %s/%s.pam\n", folder.c_str(), name.c_str());
  return false;
}

// The plain form is 38 pixels for 19 points, the "_dkmd" form 58 pixels for 29. If the first write
// fails, the second isn't tried.
bool writeIcon(const std::string& folder, const std::string& name, Kind kind, int frame = 0, int frames = 1) {
  // Twice the point size, for sharp drawing on dense screens.
  return write(folder, name, icon(kind, 38, false, frame, frames)) &&
         write(folder, name + "_dkmd", icon(kind, 58, true, frame, frames));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The chain stops at the first failed write, and the loops below test ok, so nothing more is
  // drawn after a failure.
  bool ok = writeIcon(folder, "application", Kind::Application) &&
            writeIcon(folder, "application_disabled", Kind::Disabled) && writeIcon(folder, "error", Kind::Error) &&
            writeIcon(folder, "error_disabled", Kind::ErrorDisabled) && writeIcon(folder, "alert", Kind::Alert);
  char name[32];
  for (int i = 0; ok && i < 15; ++i) {
    // File names count from 01 while frames count from 0: "scanning01" is frame 0 and "scanning15"
    // is frame 14.
    std::snprintf(name, sizeof name, "scanning%02d", i + 1);
    ok = writeIcon(folder, name, Kind::Scanning, i, 15);
  }
  for (int i = 0; ok && i < 11; ++i) {
    std::snprintf(name, sizeof name, "updating%02d", i + 1);
    ok = writeIcon(folder, name, Kind::Updating, i, 11);
  }
  if (ok) {
    Image warning = Image::blank(128, 128);
    paint(warning, {0.95, 0.75, 0.1, 1}, [](double x, double y) {
      return y > 0.08 && y < 0.92 && std::fabs(x - 0.5) < (y - 0.08) * 0.6;
    });
    // Painted after the yellow triangle so that the dark exclamation mark lies on top of it.
    paint(warning, {0.1, 0.1, 0.1, 1}, [](double x, double y) {
      return (std::fabs(x - 0.5) < 0.05 && y > 0.35 && y < 0.7) || disc(x, y, 0.5, 0.8, 0.05);
    });
    Image app = Image::blank(128, 128);
    paint(app, {0.12, 0.35, 0.75, 1}, [](double x, double y) { return disc(x, y, 0.5, 0.5, 0.46); });
    paint(app, {1, 1, 1, 1}, [](double x, double y) { return ring(x, y, 0.3, 0.2) || disc(x, y, 0.7, 0.7, 0.08); });
    ok = write(folder, "warning-virus", warning) && write(folder, "Quarix Anti-Virus", app);
  }
  // Exit status 1 means a picture couldn't be written; 2, above, means wrong arguments.
  return ok ? 0 : 1;
}
