/*
 * Runs a table of mode, source and function strings through TTextureEnv::Init and compares each
 * resulting field with the row's expected value. The rows cover accepted strings, per-channel
 * pairs, and strings that are refused with a warning and replaced by defaults. Each row's hash is
 * collected in table order, so the checks after the loop can compare rows by index. The last lines
 * cover the Init overload that takes a combine value instead of strings.
 */
#include "scene/OstrelTextureEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../glutils/OstrelGLTestContext.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using E = TTextureEnv;

TEST(TextureEnv, ModesSourcesAndFunctions) {
  // In the two-element arrays, index 0 is RGB and index 1 is alpha. For example "MODULATE2X /
  // REPLACE" expects Combine {coModulate, coReplace} and Scale {2, 1}, so the 2X suffix scales
  // just the channel that named it. The rows fill the fields by position, so a new field must be
  // added to all rows in the same place.
  struct TCase {
    const char *Mode, *SourceText, *Function;
    std::array<E::TCombine, 2> Combine;
    std::array<E::TArgument, 2> Argument0, Argument1;
    std::array<float, 2> Scale;
    std::array<E::TSource, 2> Source;
    bool Disabled, NeedsConstantColor;
    E::TBlendAlphaSource BlendAlphaSource;
    E::TTextureFunction TextureFunction;
    // The warning expected (empty: none).
    std::string Warning;
  };
  // A mode without a separator applies to both channels, while "/" or "," splits it. The words are
  // accepted in different letter cases. "dotproduct3" alone gives coDotProductRGBA with alpha on
  // coReplace, but paired with an alpha mode it becomes coDotProductRGB. NeedsConstantColor is
  // true if either channel reads csConstant or if the blend factor is baConstant. The hash checks
  // below use row numbers, so append new rows at the end.
  const TCase cases[] = {
      {"", "", "", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious}, {E::taSource, E::taSource}, {1, 1},
       {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone, ""},
      {"MODULATE2X / REPLACE", "", "", {E::coModulate, E::coReplace}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taTexture}, {2, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone,
       ""},
      {"dotproduct3,modulate", "diffuse", "", {E::coDotProductRGB, E::coModulate}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csPrimaryColor, E::csPrimaryColor}, false, false, E::baPrimaryColor,
       E::tfNone, ""},
      {"dotproduct3", "", "", {E::coDotProductRGBA, E::coReplace}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone,
       ""},
      {"blendfactoralpha", "", "", {E::coInterpolate, E::coInterpolate}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csPrevious, E::csPrevious}, false, true, E::baConstant, E::tfNone, ""},
      {"blendtexturealpha/add", "", "", {E::coInterpolate, E::coAdd}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baTexture, E::tfNone, ""},
      {"modulate", "Factor", "COMPLEMENT", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csConstant, E::csConstant}, false, true, E::baPrimaryColor,
       E::tfComplement, ""},
      {"addsigned2x", "specular, factor", "alphareplicate", {E::coAddSigned, E::coAddSigned},
       {E::taPrevious, E::taPrevious}, {E::taSource, E::taSource}, {2, 2}, {E::csPrimaryColor, E::csConstant}, false,
       true, E::baPrimaryColor, E::tfAlphaReplicate, ""},
      {"selectarg2", "", "", {E::coReplace, E::coReplace}, {E::taTexture, E::taTexture},
       {E::taPrevious, E::taPrevious}, {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor,
       E::tfNone, ""},
      // Replace takes no source: the source string is not read.
      {"replace", "nonsense", "", {E::coReplace, E::coReplace}, {E::taPrevious, E::taPrevious},
       {E::taTexture, E::taTexture}, {1, 1}, {E::csPrimaryColor, E::csPrimaryColor}, false, false, E::baPrimaryColor,
       E::tfNone, ""},
      {"OFF", "", "", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious}, {E::taSource, E::taSource},
       {1, 1}, {E::csPrevious, E::csPrevious}, true, false, E::baPrimaryColor, E::tfNone, ""},
      {"modulate", "texture", "", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone,
       "VRML/X3D: Not supported multi-texturing source \"texture\""},
      {"lerp", "", "", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious}, {E::taSource, E::taSource},
       {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone,
       "VRML/X3D: Not supported multi-texturing mode \"lerp\" for channels \"both RGB and Alpha\""},
      {"modulate / dotproduct3", "", "", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious},
       {E::taSource, E::taSource}, {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone,
       "VRML/X3D: Not supported multi-texturing mode \"dotproduct3\" for channels \"Alpha\""},
      {"", "", "invert", {E::coModulate, E::coModulate}, {E::taPrevious, E::taPrevious}, {E::taSource, E::taSource},
       {1, 1}, {E::csPrevious, E::csPrevious}, false, false, E::baPrimaryColor, E::tfNone,
       "VRML/X3D: Invalid multi-texturing function \"invert\""},
  };
  std::vector<int64_t> hashes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " | " + c.SourceText + " | " + c.Function);
    // A fresh capture per row, made before Init, keeps one row's warnings from being counted
    // against the next.
    TLogCapture log;
    TTextureEnv env;
    env.Init(c.Mode, c.SourceText, c.Function);
    EXPECT_EQ(env.Combine, c.Combine);
    EXPECT_EQ(env.Argument0, c.Argument0);
    EXPECT_EQ(env.Argument1, c.Argument1);
    EXPECT_EQ(env.Scale, c.Scale);
    EXPECT_EQ(env.Source, c.Source);
    EXPECT_EQ(env.Disabled, c.Disabled);
    EXPECT_EQ(env.NeedsConstantColor, c.NeedsConstantColor);
    EXPECT_EQ(env.BlendAlphaSource, c.BlendAlphaSource);
    EXPECT_EQ(env.TextureFunction, c.TextureFunction);
    if (c.Warning.empty()) {
      // The streamed message is evaluated just when the check fails, so Warnings[0] is not read
      // from an empty list.
      EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
    } else {
      // The assertion guards the index on the next line. On failure it leaves the whole test, so
      // later rows do not run.
      ASSERT_EQ(log.Warnings.size(), 1u);
      EXPECT_EQ(log.Warnings[0], c.Warning);
    }
    hashes.push_back(env.Hash());
  }
  // The first case is the plain default; those that differ from it in a field hash apart.
  EXPECT_NE(hashes[0], hashes[1]);
  EXPECT_NE(hashes[1], hashes[2]);
  // Rows 4 and 5 share the RGB combine and the sources; they part in the alpha combine, the blend
  // factor and NeedsConstantColor.
  EXPECT_NE(hashes[4], hashes[5]);
  EXPECT_EQ(hashes[0], hashes[11]) << "a refused source falls back to the previous stage";
  TTextureEnv plain;
  // With a combine value there is no string to parse; both channels take it, and the source
  // becomes the primary colour, as in the "replace" row.
  plain.Init(TTextureEnv::coReplace);
  EXPECT_EQ(plain.Combine[1], TTextureEnv::coReplace);
  EXPECT_EQ(plain.Source[0], TTextureEnv::csPrimaryColor);
}

}  // namespace
}  // namespace ostrel
