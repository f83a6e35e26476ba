/*
 * Checks image operations against pixels worked out by hand, image files by a round trip and two
 * refusals, and the menu bar lookup against a table of system versions. The images are a few
 * pixels wide so that each expected value can be followed on paper. Where rounding may fall either
 * way, the comparison allows a difference of 1.
 */
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/system/OsVersion.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/UiTestSupport.h"
#include "testing/testkit/SandboxRoot.h"

using namespace platform::ui;

namespace {

// Four pixels with alpha 255, 128, 0 and 40, one of them with colour under zero alpha. The
// template flag is set, unlike the default, so a test can tell whether it was kept or lost.
Image fixture() {
  Image image = Image::blank(2, 2);
  const std::uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
  std::copy(std::begin(pixels), std::end(pixels), image.rgba.begin());
  image.isTemplate = true;
  return image;
}

TEST(UiImage, InversionKeepsAlphaSizeAndFlag) {
  const Image inverted = invertedColorImage(fixture());
  // The last pixel shows the rule: 10, 20, 30, 40 becomes 245, 235, 225, 40. The transparent pixel
  // has its colour inverted too.
  const std::vector<std::uint8_t> expected = {0, 255, 255, 255, 255, 0, 255, 128, 255, 255, 0, 0, 245, 235, 225, 40};
  EXPECT_EQ(inverted.rgba, expected);
  EXPECT_EQ(inverted.size, (Size{2, 2}));
  EXPECT_TRUE(inverted.isTemplate);
  // 255 - (255 - c) is c, so inverting twice must give back the whole image, size and flag
  // included.
  EXPECT_EQ(invertedColorImage(inverted), fixture());
}

TEST(UiImage, BilinearScalingAndSourceOver) {
  Image red = Image::blank(1, 1);
  red.rgba = {255, 0, 0, 255};
  // With one source pixel, all sample positions clamp to it and the colour stays exact.
  const Image big = scaledImage(red, 4, 3);
  EXPECT_EQ(big.pixelWidth, 4);
  EXPECT_EQ(big.size, (Size{4, 3}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.pixel(x, y)[0], 255);

  // Halfway between opaque black and white is grey; a transparent
  // neighbour lends no colour, only transparency.
  Image pair = Image::blank(2, 1);
  pair.rgba = {0, 0, 0, 255, 255, 255, 255, 255};
  // The sample falls at 1.0, midway between the centres 0.5 and 1.5, so the result is 127.5 before
  // rounding.
  const Image one = scaledImage(pair, 1, 1);
  EXPECT_NEAR(one.pixel(0, 0)[0], 128, 1);
  pair.rgba = {200, 0, 0, 255, 0, 255, 0, 0};
  const Image faded = scaledImage(pair, 1, 1);
  // Red is 200 at half weight, 100, divided by the alpha of 0.5. Averaging straight colours would
  // give 100 here and let green in.
  EXPECT_EQ(faded.pixel(0, 0)[0], 200);
  EXPECT_EQ(faded.pixel(0, 0)[1], 0);
  EXPECT_NEAR(faded.pixel(0, 0)[3], 128, 1);

  // Drawn into the lower right quadrant (frames count from the bottom).
  Image canvas = Image::blank(4, 4);
  canvas.rgba.assign(canvas.rgba.size(), 255);  // opaque white
  Image half = Image::blank(1, 1);
  half.rgba = {0, 0, 0, 128};
  // Covers columns 2 and 3 and, counted from the top, rows 2 and 3.
  drawSourceOver(canvas, half, makeRect(2, 0, 2, 2));
  EXPECT_EQ(canvas.pixel(0, 0)[0], 255);  // top left untouched
  EXPECT_EQ(canvas.pixel(1, 3)[0], 255);  // bottom left untouched
  // Black at alpha 128 leaves 127/255 of the white, and the opaque canvas stays opaque.
  EXPECT_NEAR(canvas.pixel(3, 3)[0], 127, 1);
  EXPECT_EQ(canvas.pixel(3, 3)[3], 255);
  EXPECT_EQ(canvas.pixel(2, 1)[0], 255);  // upper right untouched
}

TEST(UiImage, FilesRoundTripAndBadOnesAreRefused) {
  testkit::TempDir dir;
  ASSERT_TRUE(writeImageFile(dir.path() / "f.pam", fixture()));
  auto back = readImageFile(dir.path() / "f.pam");
  ASSERT_TRUE(back);
  // Compares the bytes only, since whole images would differ in the template flag.
  EXPECT_EQ(back->rgba, fixture().rgba);
  EXPECT_FALSE(back->isTemplate);  // a property of the loaded image, not the file
  // The header promises 2 * 2 * 4 = 16 bytes, but two follow.
  std::ofstream(dir.path() / "short.pam") << "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nxx";
  EXPECT_FALSE(readImageFile(dir.path() / "short.pam"));
  EXPECT_FALSE(readImageFile(dir.path() / "missing.pam"));
}

TEST(UiImage, MenuBarImagesBySystemVersionAndName) {
  uitest::MemoryImageLibrary images;
  for (const char* name : {"application", "application_dkmd", "application_disabled", "application_disabled_dkmd",
                           "old_only"})
    images.images[name] = Image::blank(4, 4);
  struct Case {
    int minor;
    const char* name;
    bool found;
    double size;
    bool isTemplate;
  };
  // From minor version 10 on, a name with a "_dkmd" partner is expected at 29 points and one
  // without at 19; under 9 both partnered names are expected at 19 and no template.
  const Case cases[] = {
      {11, "application", true, 29, true},  {11, "application_disabled", true, 29, false},
      {11, "old_only", true, 19, false},    {11, "missing", false, 0, false},
      {9, "application", true, 19, false},  {9, "application_disabled", true, 19, false},
      {10, "application", true, 29, true},
  };
  for (const Case& c : cases) {
    platform::ScopedOsVersion version({10, c.minor, 0});
    auto image = menuBarImageNamed(images, c.name);
    ASSERT_EQ(image.has_value(), c.found) << c.name << " 10." << c.minor;
    // A case that expects no image has passed by now and has nothing to compare.
    if (!image) continue;
    EXPECT_EQ(image->size, (Size{c.size, c.size})) << c.name << " 10." << c.minor;
    EXPECT_EQ(image->isTemplate, c.isTemplate) << c.name << " 10." << c.minor;
  }
}

}  // namespace
