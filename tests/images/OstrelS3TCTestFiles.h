// S3TC DDS files for tests: every block row of the file one solid colour of a fixed cycle,
// so that the decoded rows show exactly which way up the image came out.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::testing_images {

// The 5-6-5 colours of the cycle (exact in 8 bits: red, green, blue, white, black, yellow,
// cyan, magenta) and their 8-bit RGB.
inline constexpr uint16_t BandColors565[8] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xFFE0, 0x07FF, 0xF81F};
inline constexpr uint8_t BandColorsRGB[8][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                                                {0, 0, 0},       {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

// The colour index of the pixel row `fileRow` (counted from the top, as files store rows) of
// cube side (or layer) `side`.
inline int BandOf(uint32_t fileRow, uint32_t side) { return int((fileRow / 4 + side) % 8); }

// A DDS file of `fourCC` ("DXT1", "DXT3", "DXT5") of width x height, a cube map with all six
// sides when `cube`, whose block rows are the bands above (opaque).
inline std::string S3TCBandsDds(const char* fourCC, uint32_t width, uint32_t height, bool cube) {
  std::string s = "DDS ";
  auto put = [&s](uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  };
  const uint32_t caps = 0x1, heightFlag = 0x2, widthFlag = 0x4, pixelFormat = 0x1000;
  for (uint32_t v : {124u, caps | heightFlag | widthFlag | pixelFormat, height, width, 0u, 0u, 0u}) put(v);
  for (int i = 0; i < 11; ++i) put(0);
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= uint32_t(uint8_t(fourCC[i])) << (8 * i);
  const uint32_t caps1 = 0x1000 | (cube ? 0x8u : 0u), caps2 = cube ? 0x200u | 0xFC00u : 0u;
  for (uint32_t v : {32u, 0x4u, code, 0u, 0u, 0u, 0u, 0u, caps1, caps2, 0u, 0u, 0u}) put(v);
  const bool dxt1 = std::string(fourCC) == "DXT1", dxt5 = std::string(fourCC) == "DXT5";
  const uint32_t blocksX = (width + 3) / 4, blockRows = (height + 3) / 4;
  for (uint32_t side = 0; side < (cube ? 6u : 1u); ++side)
    for (uint32_t by = 0; by < blockRows; ++by)
      for (uint32_t bx = 0; bx < blocksX; ++bx) {
        if (!dxt1) s += dxt5 ? std::string("\xFF\xFF\0\0\0\0\0\0", 8) : std::string(8, '\xFF');
        const uint16_t c = BandColors565[BandOf(by * 4, side)];
        for (int i = 0; i < 2; ++i) s += {char(c & 0xFF), char(c >> 8)};  // color0 = color1
        s += std::string(4, '\0');                                       // every pixel index 0
      }
  return s;
}

}  // namespace ostrel::testing_images
