// Writes the viewer's sample images into a directory: a PNG with alpha, a BMP, a PPM, a DDS
// with mipmaps and a DDS cube map, all drawn in code.
//   ostrel-view-image-samples DIR
#include <cstdio>
#include <memory>
#include <string>

#include "OstrelInitialization.h"
#include "base/OstrelUtils.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImages.h"

using namespace ostrel;

namespace {

void Put(TOstrelImage& image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  uint8_t* p = static_cast<uint8_t*>(image.PixelPtr(x, y));
  p[0] = r; p[1] = g; p[2] = b;
  if (image.PixelSize() == 4) p[3] = a;
}

// Four quadrants (red bottom-left, green bottom-right, blue top-left, white top-right) with
// a transparent ring in the middle.
std::unique_ptr<TRGBAlphaImage> Quadrants(uint32_t size) {
  auto image = std::make_unique<TRGBAlphaImage>(size, size);
  const float c = size / 2.0f;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const bool right = x >= size / 2, top = y >= size / 2;
      const float dx = x + 0.5f - c, dy = y + 0.5f - c, d2 = dx * dx + dy * dy;
      const uint8_t a = (d2 > c * c * 0.16f && d2 < c * c * 0.36f) ? 0 : 255;
      if (!top && !right) Put(*image, x, y, 220, 40, 40, a);
      else if (!top) Put(*image, x, y, 40, 200, 60, a);
      else if (!right) Put(*image, x, y, 40, 60, 220, a);
      else Put(*image, x, y, 240, 240, 240, a);
    }
  return image;
}

std::unique_ptr<TRGBImage> Gradient(uint32_t w, uint32_t h) {
  auto image = std::make_unique<TRGBImage>(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      Put(*image, x, y, static_cast<uint8_t>(255 * x / (w - 1)), static_cast<uint8_t>(255 * y / (h - 1)), 128);
  return image;
}

// A tileable checker board.
std::unique_ptr<TRGBImage> Checker(uint32_t size, uint32_t cell, uint8_t tint) {
  auto image = std::make_unique<TRGBImage>(size, size);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const bool on = ((x / cell) + (y / cell)) % 2 == 0;
      Put(*image, x, y, on ? 250 : 30, on ? 200 : 30, on ? tint : 60);
    }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: ostrel-view-image-samples DIR\n");
    return 1;
  }
  TOstrelEngineScope engine;
  try {
    const std::string dir = WithPathDelimiter(argv[1]);
    SaveImage(*Quadrants(100), dir + "quadrants.png");
    SaveImage(*Gradient(320, 200), dir + "gradient.bmp");
    SaveImage(*Checker(64, 8, 40), dir + "checker.ppm");

    // A texture with its full chain of mipmaps (64 .. 1), each level a different tint.
    TCompositeImage mipmapped;
    mipmapped.SetWidth(64);
    mipmapped.SetHeight(64);
    mipmapped.SetDepth(1);
    mipmapped.SetMipmaps(true);
    mipmapped.SetMipmapsCount(7);
    for (uint32_t level = 0, size = 64; level < 7; ++level, size /= 2)
      mipmapped.Images().Add(Checker(size, size >= 8 ? size / 8 : 1, static_cast<uint8_t>(level * 40)).release());
    mipmapped.SaveToFile(dir + "mipmaps.dds");

    // A cube map of six sides, without mipmaps.
    TCompositeImage cube;
    cube.SetCompositeType(TCompositeType::ctCubeMap);
    cube.SetWidth(32);
    cube.SetHeight(32);
    cube.SetDepth(1);
    cube.SetMipmaps(false);
    cube.SetMipmapsCount(1);
    cube.SetDDSCubeMapSides(TCompositeImage::TDDSCubeMapSides::FromBits(0x3F));
    for (int side = 0; side < 6; ++side) cube.Images().Add(Checker(32, 4 + side, static_cast<uint8_t>(side * 50)).release());
    cube.SaveToFile(dir + "cubemap.dds");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-view-image-samples: %s\n", ExceptionMessageText(e).c_str());
    return 1;
  }
  return 0;
}
