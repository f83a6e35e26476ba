#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.h"

// Images of the windowing layer: straight (not premultiplied) RGBA pixels,
// row 0 at the top, with a size in points and a template flag (a template is
// drawn in the text colour of its place, only its alpha counts). The
// operations are pure functions.
namespace platform::ui {

struct Image {
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::vector<std::uint8_t> rgba;  // pixelWidth * pixelHeight * 4
  Size size;                        // in points
  bool isTemplate = false;

  static Image blank(int width, int height);
  bool empty() const { return pixelWidth <= 0 || pixelHeight <= 0; }
  std::uint8_t* pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * pixelWidth + x) * 4]; }
  const std::uint8_t* pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * pixelWidth + x) * 4]; }
  bool operator==(const Image&) const = default;
};

// Every colour channel inverted (255 - c), alpha kept; size and flag kept.
Image invertedColorImage(const Image& image);

// Resampled to the pixel size with bilinear interpolation (pixel centres,
// edges clamped), in premultiplied space so transparent pixels lend no
// colour; the point size becomes the pixel size.
Image scaledImage(const Image& image, int width, int height);

// Draws `source` scaled into `rect` (pixels of `destination`, origin at the
// bottom left as frames are) with source-over compositing at `opacity`.
void drawSourceOver(Image& destination, const Image& source, const Rect& rect, double opacity = 1.0);

// The tree's image files: Netpbm PAM ("P7", TUPLTYPE RGB_ALPHA, MAXVAL 255).
std::optional<Image> readImageFile(const std::filesystem::path& path);
bool writeImageFile(const std::filesystem::path& path, const Image& image);

}  // namespace platform::ui
