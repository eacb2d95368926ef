// The texture environment of one texture unit: the parsed form of a MultiTexture's mode,
// source and function strings, which the fixed-function multi-texturing applies through
// OpenGL's texture combiners and the shader generator turns into GLSL. Each pair holds the
// value for RGB (index 0) and for alpha (index 1).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel {

class TTextureEnv {
public:
  enum TCombine : int32_t {
    coModulate = 0,
    coReplace = 1,
    coAddSigned = 2,
    coAdd = 3,
    coSubtract = 4,
    coInterpolate = 5,
    coDotProductRGB = 6,
    coDotProductRGBA = 7,
  };
  enum TArgument : int32_t { taTexture = 0, taPrevious = 1, taSource = 2 };
  enum TSource : int32_t { csPrimaryColor = 0, csConstant = 2, csPrevious = 3 };
  enum TTextureFunction : int32_t { tfNone = 0, tfComplement = 1, tfAlphaReplicate = 2 };
  // Whose alpha weighs an interpolation.
  enum TBlendAlphaSource : int32_t { baPrimaryColor = 0, baTexture = 1, baConstant = 2, baPrevious = 3 };

  std::array<TCombine, 2> Combine{coModulate, coModulate};
  std::array<TArgument, 2> Argument0{taPrevious, taPrevious};
  std::array<TArgument, 2> Argument1{taSource, taSource};
  // 1, 2 or 4.
  std::array<float, 2> Scale{1, 1};
  // The mode "off".
  bool Disabled = false;
  // A "factor" source, or interpolation by the factor's alpha.
  bool NeedsConstantColor = false;
  std::array<TSource, 2> Source{csPrimaryColor, csPrimaryColor};
  TTextureFunction TextureFunction = tfNone;
  TBlendAlphaSource BlendAlphaSource = baPrimaryColor;

  // `combine` for both channels, the other fields as after construction.
  void Init(TCombine combine);
  // Parses the three strings (case does not matter; "A / B" or "A, B" splits RGB and alpha).
  // Unknown modes, sources and functions give a "VRML/X3D" warning and the default.
  void Init(std::string_view mode, std::string_view source, std::string_view function);
  // The contribution to the shader hash.
  int64_t Hash() const;
};

}  // namespace ostrel
