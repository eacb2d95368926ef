/*
 * Checks how blend factor names turn into OpenGL factors, and what blended shapes then look like
 * in a drawn frame. The first test calls the two name lookups directly with the global GLFeatures
 * set to null, so it needs no context. The second puts the names into a BlendMode node, draws the
 * scene and compares the centre pixel with colours worked out by hand. Both walk a table of cases,
 * one trace scope per row.
 */
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include "../transform/OstrelTransformTestSupport.h"
#include "OstrelRenderTestSupport.h"
#include "scene/OstrelSceneShapes.h"

namespace ostrel {
namespace {

using testing_scene::TRenderTest;

// ---------------------------------------------------------------------------------------------
// Factor names (without a context: no blend constant and no OpenGL 1.4)

struct TFactorCase {
  const char* Name;
  bool Source;
  bool Accepted;
  // Compared only when Accepted is true; the 0 in refused rows is a filler.
  int Factor;
  const char* Message;  // logged or warned; "" for none
};

TEST(BlendingFactorNames, NamesMapInTableOrderOrFallBack) {
  // GLFeatures is a global that other tests read, so it is put back at the end. The checks in the
  // loop are EXPECT ones, which do not return early and skip that.
  TGLFeatures* const savedFeatures = GLFeatures;
  GLFeatures = nullptr;
  const TFactorCase cases[] = {
      {"src_alpha", true, true, static_cast<int>(TBlendingSourceFactor::bsSrcAlpha), ""},
      {"  one_minus_src_alpha ", true, true, static_cast<int>(TBlendingSourceFactor::bsOneMinusSrcAlpha), ""},
      {"zero", false, true, static_cast<int>(TBlendingDestinationFactor::bdZero), ""},
      {"one", false, true, static_cast<int>(TBlendingDestinationFactor::bdOne), ""},
      {"src_alpha_saturate", true, true, static_cast<int>(TBlendingSourceFactor::bsSrcAlphaSaturate), ""},
      {"one_minus_dst_alpha", false, true, static_cast<int>(TBlendingDestinationFactor::bdOneMinusDstAlpha), ""},
      // A colour of the other side needs no OpenGL 1.4.
      {"dst_color", true, true, static_cast<int>(TBlendingSourceFactor::bsDstColor), ""},
      {"src_color", false, true, static_cast<int>(TBlendingDestinationFactor::bdSrcColor), ""},
      {"none", true, false, 0, ""},
      {"src_color", true, false, 0, "Blending factor \"src_color\" as \"source\" requires OpenGL 1.4"},
      {"one_minus_dst_color", false, false, 0,
       "Blending factor \"one_minus_dst_color\" as \"destination\" requires OpenGL 1.4"},
      {"constant_alpha", true, false, 0, "Blending factor \"constant_alpha\" not available. It requires OpenGL >= 1.4"},
      {"src_alpha_saturate", false, false, 0, "Unknown blending destination factor name \"src_alpha_saturate\""},
      {"SRC_ALPHA", true, false, 0, "Unknown blending source factor name \"SRC_ALPHA\""},
  };
  for (const TFactorCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Source ? " as source" : " as destination"));
    testing_transform::TLogCapture log;
    bool color = false, alpha = false;
    bool accepted;
    int factor = -1;
    if (c.Source) {
      TBlendingSourceFactor f{};
      accepted = BlendingSourceFactorByName(c.Name, f, color, alpha);
      if (accepted) factor = static_cast<int>(f);
    } else {
      TBlendingDestinationFactor f{};
      accepted = BlendingDestinationFactorByName(c.Name, f, color, alpha);
      if (accepted) factor = static_cast<int>(f);
    }
    EXPECT_EQ(accepted, c.Accepted);
    if (c.Accepted) EXPECT_EQ(factor, c.Factor);
    // Holds for the refused constant_alpha row too: a name that is turned down must not report a
    // use of the blend constant.
    EXPECT_FALSE(color || alpha);
    int said = 0;
    // An empty Message is found in any line, so the count means something only for rows that
    // expect a text.
    for (const std::string& line : log.Lines) said += line.find(c.Message) != std::string::npos;
    for (const auto& w : log.Warnings) said += w.Message.find(c.Message) != std::string::npos;
    if (*c.Message) EXPECT_GE(said, 1) << "expected: " << c.Message;
    else EXPECT_TRUE(log.Warnings.empty());
  }
  GLFeatures = savedFeatures;
}

// ---------------------------------------------------------------------------------------------
// Blended shapes under GL

class BlendModes : public TRenderTest {};

TEST_F(BlendModes, FactorsOfTheNodeMixTheColours) {
  struct TCase {
    const char* Source;
    const char* Destination;
    // Centre pixel as bytes. With src_alpha and one_minus_src_alpha, green gives 255 * 0.75 = 191
    // and red keeps 255 * 0.25 = 64. The "none" pair gives the same mix. The constant factors take
    // 0.5 from colorTransparency, so both colours give 128. "bogus" falls back to src_alpha while
    // "one" keeps all of the red: 255, 191.
    int R, G, B;
  };
  // Green of transparency 0.25 (alpha 0.75), colorTransparency 0.5, over red.
  const TCase cases[] = {
      {"src_alpha", "one_minus_src_alpha", 64, 191, 0},
      {"none", "none", 64, 191, 0},
      {"one", "one", 255, 255, 0},
      {"zero", "one", 255, 0, 0},
      {"constant_alpha", "one_minus_constant_alpha", 128, 128, 0},
      {"bogus", "one", 255, 191, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " " + c.Destination);
    // Without a blend constant the constant_ names are refused, as the first test shows, so the
    // half and half mix cannot be expected.
    if (std::string(c.Source).starts_with("constant") && !GLFeatures->BlendConstantColor) continue;
    // The opaque red quad at z -1 lies behind the green one at z 0 and is the destination colour
    // of the blend.
    Load(testing_scene::UnlitShape("1 0 0", 0, testing_scene::QuadGeometry(3, -1)) +
         "Shape { appearance Appearance { material UnlitMaterial { emissiveColor 0 1 0 transparency 0.25 } "
         "blendMode BlendMode { srcFactor \"" + c.Source + "\" destFactor \"" + c.Destination +
         "\" colorTransparency 0.5 } } geometry " + testing_scene::QuadGeometry(3, 0) + " }\n");
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), c.R, c.G, c.B, 4));
  }
}

}  // namespace
}  // namespace ostrel
