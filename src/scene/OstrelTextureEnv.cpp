/*
 * Turns the mode, source and function texts of a multi-texturing stage into combiner settings,
 * with index 0 for RGB and index 1 for alpha, and hashes the result. The text form of Init resets
 * the object, then reads mode, source and function in that order, because the arguments picked by
 * the mode decide whether the source text is read. Names are matched in lower case. An unsupported
 * name is logged as a warning and falls back to modulate, the previous source or no function, so
 * parsing carries on.
 */
#include "scene/OstrelTextureEnv.h"

#include <cmath>
#include <string>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

namespace {

constexpr std::string_view Category = "VRML/X3D";

// Splits at the first "," or "/", both parts trimmed: false when there is none.
bool Split(std::string_view s, std::string& rgb, std::string& alpha) {
  // Only the first separator counts: "add / replace" gives "add" and "replace", while
  // "add,replace/x" leaves "replace/x" as the alpha part.
  const size_t at = s.find_first_of(",/");
  if (at == std::string_view::npos) return false;
  rgb = Trim(s.substr(0, at));
  alpha = Trim(s.substr(at + 1));
  return true;
}

}  // namespace

// Assigning a fresh object first drops flags left by an earlier Init, such as Disabled and
// NeedsConstantColor.
void TTextureEnv::Init(TCombine combine) {
  *this = TTextureEnv();
  Combine = {combine, combine};
}

void TTextureEnv::Init(std::string_view modeText, std::string_view sourceText, std::string_view functionText) {
  Init(coModulate);
  // One general mode into `channel`; false when unknown (then modulate).
  const auto general = [this](std::string_view mode, size_t channel) {
    struct TEntry {
      std::string_view Name;
      TCombine C;
      TArgument A0, A1;
      float S;
    };
    static constexpr TEntry entries[] = {
        {"modulate", coModulate, taPrevious, taSource, 1},     {"modulate2x", coModulate, taPrevious, taSource, 2},
        {"modulate4x", coModulate, taPrevious, taSource, 4},   {"replace", coReplace, taPrevious, taTexture, 1},
        {"selectarg1", coReplace, taPrevious, taTexture, 1},   {"selectarg2", coReplace, taTexture, taPrevious, 1},
        {"add", coAdd, taPrevious, taSource, 1},               {"addsigned", coAddSigned, taPrevious, taSource, 1},
        {"addsigned2x", coAddSigned, taPrevious, taSource, 2}, {"subtract", coSubtract, taPrevious, taSource, 1},
    };
    for (const TEntry& e : entries)
      if (e.Name == mode) {
        Combine[channel] = e.C;
        Argument0[channel] = e.A0;
        Argument1[channel] = e.A1;
        Scale[channel] = e.S;
        return true;
      }
    // The fallback is written even on failure, so callers try the interpolation names first and
    // use the result only to decide on a warning.
    Combine[channel] = coModulate;
    Argument0[channel] = taPrevious;
    Argument1[channel] = taSource;
    Scale[channel] = 1;
    return false;
  };
  // An interpolation mode into both or only the RGB channel; false when `mode` is none.
  const auto interpolation = [this](std::string_view mode, bool bothChannels) {
    static constexpr std::pair<std::string_view, TBlendAlphaSource> modes[] = {
        {"blenddiffusealpha", baPrimaryColor},
        {"blendtexturealpha", baTexture},
        {"blendfactoralpha", baConstant},
        {"blendcurrentalpha", baPrevious},
    };
    for (const auto& [name, alphaSource] : modes)
      if (name == mode) {
        // With "blendfactoralpha,add" only channel 0 interpolates and the alpha channel is left to
        // the general table, yet the constant colour is still requested.
        for (size_t c = 0; c < (bothChannels ? 2u : 1u); ++c) {
          Combine[c] = coInterpolate;
          Argument0[c] = taPrevious;
          Argument1[c] = taSource;
        }
        BlendAlphaSource = alphaSource;
        if (alphaSource == baConstant) NeedsConstantColor = true;
        return true;
      }
    return false;
  };
  const auto warnMode = [](std::string_view mode, std::string_view channels) {
    LogWarning(Category, Format("Not supported multi-texturing mode \"%s\" for channels \"%s\"", std::string(mode),
                                std::string(channels)));
  };

  const std::string mode = LowerCase(modeText);
  std::string rgbMode, alphaMode;
  if (Split(mode, rgbMode, alphaMode)) {
    if (rgbMode == "dotproduct3") {
      Combine[0] = coDotProductRGB;
      Argument0[0] = taPrevious;
      Argument1[0] = taSource;
    } else if (!interpolation(rgbMode, false) && !general(rgbMode, 0)) {
      warnMode(rgbMode, "RGB");
    }
    // The alpha half is looked up in the general table alone, so an interpolation name here warns
    // and modulates.
    if (!general(alphaMode, 1)) warnMode(alphaMode, "Alpha");
  } else {
    const std::string whole = Trim(mode);
    if (whole.empty()) {
      // The arguments of Init: modulate.
    } else if (whole == "off") {
      Disabled = true;
    } else if (whole == "dotproduct3") {
      Combine = {coDotProductRGBA, coReplace};
      Argument0 = {taPrevious, taPrevious};
      Argument1 = {taSource, taSource};
    } else if (!interpolation(whole, true)) {
      // Only channel 0 is parsed and then copied to channel 1, so an unknown name is warned about
      // once.
      if (!general(whole, 0)) warnMode(whole, "both RGB and Alpha");
      Combine[1] = Combine[0];
      Argument0[1] = Argument0[0];
      Argument1[1] = Argument1[0];
      Scale[1] = Scale[0];
    }
  }

  // When both channels have the texture as second argument, as with "replace", the source text is
  // skipped and cannot cause a warning. One channel that differs is enough to have it read for
  // both.
  if (Argument1[0] != taTexture || Argument1[1] != taTexture) {
    const auto source = [this](std::string_view text) {
      if (text.empty()) return csPrevious;
      if (text == "diffuse" || text == "specular") return csPrimaryColor;
      if (text == "factor") {
        // The flag is only ever raised here, so a request already made by the mode survives a
        // source without "factor".
        NeedsConstantColor = true;
        return csConstant;
      }
      LogWarning(Category, Format("Not supported multi-texturing source \"%s\"", std::string(text)));
      return csPrevious;
    };
    const std::string lowered = LowerCase(sourceText);
    std::string rgbSource, alphaSource;
    if (Split(lowered, rgbSource, alphaSource)) {
      Source[0] = source(rgbSource);
      Source[1] = source(alphaSource);
    } else {
      Source[0] = Source[1] = source(Trim(lowered));
    }
  }

  const std::string function = LowerCase(Trim(functionText));
  if (function.empty()) {
    TextureFunction = tfNone;
  } else if (function == "complement") {
    TextureFunction = tfComplement;
  } else if (function == "alphareplicate") {
    TextureFunction = tfAlphaReplicate;
  } else {
    TextureFunction = tfNone;
    LogWarning(Category, Format("Invalid multi-texturing function \"%s\"", std::string(functionText)));
  }
}

// Equal settings give equal hashes, but this is a plain sum, so a match alone does not prove
// equality. A field added to the settings needs its own term here, or environments differing only
// in it would hash alike.
int64_t TTextureEnv::Hash() const {
  // Adding 1 lets a zero value still contribute its prime. Scales count in hundredths: 2 becomes
  // 200 and adds 201 * 1733 = 348333 for RGB.
  const auto term = [](int64_t value, int64_t prime) { return (value + 1) * prime; };
  return term(Combine[0], 1693) + term(Combine[1], 1697) + term(Argument0[0], 1699) + term(Argument0[1], 1709) +
         term(Argument1[0], 1721) + term(Argument1[1], 1723) + term(std::lround(Scale[0] * 100), 1733) +
         term(std::lround(Scale[1] * 100), 1741) + term(Disabled ? 1 : 0, 1747) +
         term(NeedsConstantColor ? 1 : 0, 1753) + term(Source[0], 1759) + term(Source[1], 1777) +
         term(BlendAlphaSource, 1783) + term(TextureFunction, 1787);
}

}  // namespace ostrel
