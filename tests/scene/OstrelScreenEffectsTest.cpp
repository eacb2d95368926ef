/*
 * Draws frames through chains of full-screen shader effects and compares the pixels with colours
 * computed on the CPU or with a plain frame. ScreenEffectsGL swaps the viewport for a control with
 * fixed two-colour content, so the chain, the size and the sample count can be set directly.
 * ViewportEffectsGL keeps the viewport and tests the effects it builds from its own options, from
 * ScreenEffect nodes and from an Effect on a single shape. Programs depend on the sample count and
 * textures on size and samples, which is why tests that change these make new ones.
 */
#include <epoxy/gl.h>

#include "scene/OstrelScreenEffects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelRenderTestSupport.h"
#include "glutils/OstrelGLUtils.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

const char* const InvertCode = "void main(void) { gl_FragColor = vec4(vec3(1.0) - screenf_get_original_color().rgb, 1.0); }\n";
// Samples by position, unlike InvertCode, so both ways of reading the previous image are covered.
// The weights must stay equal to those in Greyed.
const char* const GreyCode =
    "void main(void) {\n"
    "  float g = dot(screenf_get_color(screenf_position()).rgb, vec3(0.25, 0.5, 0.25));\n"
    "  gl_FragColor = vec4(g, g, g, 1.0);\n"
    "}\n";

// Content: the left half (0.8, 0.2, 0.4), the right half (0.2, 0.6, 1.0); then the effects
// of Chain.
class TEffectsControl : public TOstrelScreenEffects {
public:
  using TOstrelScreenEffects::TOstrelScreenEffects;
  // Borrowed pointers, applied in this order. The fixture owns the programs and must keep them
  // alive for as long as frames are drawn with them.
  std::vector<TGLSLProgram*> Chain;
  void RenderContent() override {
    glClearColor(0.8f, 0.2f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The scissor box also limits glClear, so the second clear repaints only x 32 to 63 of the 64
    // wide frame. Left enabled, it would clip later drawing as well.
    glEnable(GL_SCISSOR_TEST);
    glScissor(32, 0, 32, 64);
    glClearColor(0.2f, 0.6f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  int32_t InternalExtraScreenEffectsCount() override { return static_cast<int32_t>(Chain.size()); }
  TGLSLProgram* InternalExtraGetScreenEffects(int32_t index) override { return Chain[static_cast<size_t>(index)]; }
};

class ScreenEffectsGL : public TRenderTest {
protected:
  void SetUp() override {
    TRenderTest::SetUp();
    // A skip in the base SetUp returns only from that function; without this line the code below
    // would run with no context.
    if (IsSkipped()) return;
    // The control under test has to be the one that fills the frame.
    Container->Controls().Remove(Viewport.get());
    NewControl();
    Invert = MakeEffect(InvertCode);
    Grey = MakeEffect(GreyCode);
  }
  void TearDown() override {
    // Control is null when the test was skipped, and then there is no context to make current.
    // Otherwise the programs and textures have to be deleted in their own context, before the base
    // class tears it down.
    if (Control) Context().MakeCurrent();
    Invert.reset();
    Grey.reset();
    Control.reset();
    TRenderTest::TearDown();
  }
  // A new control in place of the old one (its textures made on its first frame).
  void NewControl() {
    Control = std::make_unique<TEffectsControl>(nullptr);
    Control->SetFullSize(true);
    Container->InsertFront(Control.get());
  }
  static std::unique_ptr<TGLSLScreenEffect> MakeEffect(const std::string& code) {
    auto effect = std::make_unique<TGLSLScreenEffect>();
    // The code must be attached before Link, which raises an exception without it.
    effect->AttachScreenEffectShader(code);
    effect->Link();
    return effect;
  }
  // The left and right content colours after `chain`, checked at two pixels of each half.
  void ExpectHalves(const std::vector<TGLSLProgram*>& chain, const TVector3& left, const TVector3& right) {
    // The chain stays set after this returns, so later frames of the test use it until it is
    // replaced.
    Control->Chain = chain;
    Frame();
    // Two columns on each side of the border at x 32. Adding 0.5 rounds to the nearest byte: 0.2 *
    // 255 + 0.5 = 51.5 gives 51.
    for (const auto& [x, want] : {std::pair{5, left}, std::pair{20, left}, std::pair{40, right}, std::pair{60, right}})
      EXPECT_TRUE(Near(Pixel(x, 30), int(want.Data[0] * 255 + 0.5f), int(want.Data[1] * 255 + 0.5f),
                       int(want.Data[2] * 255 + 0.5f)))
          << "x " << x << ", chain of " << chain.size();
  }
  static TVector3 Inverted(const TVector3& c) { return TVector3(1, 1, 1) - c; }
  static TVector3 Greyed(const TVector3& c) {
    // Left gives 0.2 + 0.1 + 0.1 = 0.4 and Right gives 0.05 + 0.3 + 0.25 = 0.6. As the weights add
    // up to 1, inverting before or after greying comes to the same colour.
    const float g = c.Data[0] * 0.25f + c.Data[1] * 0.5f + c.Data[2] * 0.25f;
    return TVector3(g, g, g);
  }

  std::unique_ptr<TEffectsControl> Control;
  std::unique_ptr<TGLSLScreenEffect> Invert, Grey;
  const TVector3 Left{0.8f, 0.2f, 0.4f}, Right{0.2f, 0.6f, 1.0f};
};

TEST_F(ScreenEffectsGL, ChainsPassThroughEachOther) {
  TLogCapture log;
  testing_scene::TGLCallCounter calls;
  ExpectHalves({}, Left, Right);
  EXPECT_FALSE(Control->ScreenEffectsActive());
  // Draw calls of a frame without effects, taken off below so that just the effect's own draw is
  // left.
  const size_t plainDraws = calls.DrawArrays.Count();
  ExpectHalves({Invert.get()}, Inverted(Left), Inverted(Right));
  EXPECT_TRUE(Control->ScreenEffectsActive());
  EXPECT_EQ(calls.DrawArrays.Count() - plainDraws, 1u) << "one effect: no intermediate pass";
  calls.DrawArrays.Clear();
  // The two inversions cancel out only if the second one reads the output of the first. If both
  // read the original content, the result would be the grey of the inverted colours.
  ExpectHalves({Invert.get(), Invert.get(), Grey.get()}, Greyed(Left), Greyed(Right));
  EXPECT_EQ(calls.DrawArrays.Count(), 3u);
  ExpectHalves({Grey.get(), Invert.get()}, Inverted(Greyed(Left)), Inverted(Greyed(Right)));
  testing_scene::WithEachPipeline([&](bool) {
    ExpectHalves({Invert.get(), Invert.get(), Grey.get()}, Greyed(Left), Greyed(Right));
  });
  // One creation for all the frames above: the textures are reused while the size stays the same,
  // whatever the length of the chain.
  EXPECT_EQ(log.Count("Created texture for screen effects, with size 64 x 64, with depth texture: False"), 1);

  // A smaller control of a size that is no power of two: the textures are made again once,
  // for the new size.
  Control->SetFullSize(false);
  Control->SetWidth(48);
  Control->SetHeight(40);
  Control->Chain = {Invert.get()};
  Frame();
  Frame();
  EXPECT_TRUE(Control->ScreenEffectsActive());
  EXPECT_EQ(log.Count("Created texture for screen effects, with size 48 x 40, with depth texture: False"), 1);
  EXPECT_EQ(Control->ScreenTextureWidth(), 48);
  // Pixel 20, 20 is inside the 48 x 40 control and in the left part of its content, so it shows
  // Left inverted: 0.2, 0.8, 0.6.
  EXPECT_TRUE(Near(Pixel(20, 20), int(0.2f * 255 + 0.5f), int(0.8f * 255 + 0.5f), int(0.6f * 255 + 0.5f)));
  // A control of no width draws its content without effects.
  Control->SetWidth(0);
  Frame();
  EXPECT_FALSE(Control->ScreenEffectsActive());

  // Linking without code raises.
  TGLSLScreenEffect empty;
  try {
    // Must throw; the line after it is reached only when it does not.
    empty.Link();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TGLSLScreenEffect shader not assigned by AttachScreenEffectShader method");
  }
}

TEST_F(ScreenEffectsGL, SampleCountsFallBack) {
  // Both globals are changed in every round and restored after the loop, since later tests share
  // them.
  const uint32_t savedSamples = GLFeatures->MultiSamplingSamples;
  const bool savedMultisample = GLFeatures->FramebufferMultiSampling;
  // An effect may read colour and depth, so a sample count is usable only up to the smaller of the
  // two limits.
  const int32_t maxSamples =
      std::min(glGetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES), glGetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES));
  struct TCase {
    uint32_t Samples;
    bool Unusual;
  };
  for (const TCase& c : {TCase{3, true}, TCase{4, false}, TCase{8, false}, TCase{1, false}}) {
    SCOPED_TRACE(c.Samples);
    GLFeatures->MultiSamplingSamples = c.Samples;
    // Set again in each round, so that nothing done to it during one count carries over to the
    // next.
    GLFeatures->FramebufferMultiSampling = savedMultisample;
    // The expected outcome. A count of 3 is unusual and falls back to 1 sample; 8 does too where
    // the limit is 4, but without a warning; 4 is kept if multisampled framebuffers exist and the
    // limit allows it.
    const bool multisample = savedMultisample && !c.Unusual && c.Samples > 1 && int32_t(c.Samples) <= maxSamples;
    TLogCapture log;
    // The argument asks for depth support, which the DEPTH define checked below confirms.
    const std::string library = ScreenEffectLibraryCode(true);
    EXPECT_EQ(log.WarningCount("is not prepared for your number of samples (anti-aliasing): 3."),
              c.Unusual && savedMultisample ? 1 : 0);
    EXPECT_EQ(ScreenEffectSamples(), multisample ? c.Samples : 1u);
    EXPECT_EQ(library.find("#define MULTI_SAMPLING_" + std::to_string(c.Samples)) != std::string::npos, multisample);
    EXPECT_EQ(library.find("#define DEPTH\n") != std::string::npos, true);
    // The effects still work: programs made for this count, textures made again.
    Invert = MakeEffect(InvertCode);
    Grey = MakeEffect(GreyCode);
    ExpectHalves({Invert.get(), Grey.get()}, Greyed(Inverted(Left)), Greyed(Inverted(Right)));
    EXPECT_EQ(Control->ScreenTextureTarget(), multisample ? GLenum(GL_TEXTURE_2D_MULTISAMPLE) : GLenum(GL_TEXTURE_2D));
    // The next count starts with a control that has no textures yet.
    NewControl();
  }
  GLFeatures->MultiSamplingSamples = savedSamples;
  GLFeatures->FramebufferMultiSampling = savedMultisample;
}

// ---------------------------------------------------------------------------------------------
// The viewport's effects

class ViewportEffectsGL : public TRenderTest {};

TEST_F(ViewportEffectsGL, AmbientOcclusionAndReflectionsChangeACrease) {
  // A floor and a wall meeting in a crease, seen from above the floor.
  Load(UnlitShape("0.9 0.9 0.9", 0,
                  "IndexedFaceSet { solid FALSE coord Coordinate { point [-2 -1 -2, 2 -1 -2, 2 -1 1, -2 -1 1] } "
                  "coordIndex [0 1 2 3 -1] }") +
       UnlitShape("0.9 0.2 0.1", 0,
                  "IndexedFaceSet { solid FALSE coord Coordinate { point [-2 -1 -2, 2 -1 -2, 2 2 -2, -2 2 -2] } "
                  "coordIndex [0 1 2 3 -1] }"));
  Viewport->ShadowVolumes = false;
  Viewport->Camera()->SetProjectionNear(0.5f);
  Viewport->Camera()->SetProjectionFar(20);
  Viewport->Camera()->SetView(TVector3(0, 1, 3), TVector3(0, -0.5f, -1).Normalize(), TVector3(0, 1, 0));
  Frame();
  // The reference frame, read before any effect is switched on; the lambda below compares later
  // frames with it.
  const std::vector<uint8_t> plain = Context().ReadPixels();
  auto differing = [&](const std::vector<uint8_t>& pixels) {
    int count = 0;
    // Counts bytes, not pixels, so one changed pixel can add several. Differences of up to 2 are
    // taken as rounding.
    for (size_t i = 0; i < pixels.size(); ++i)
      if (std::abs(int(pixels[i]) - int(plain[i])) > 2) ++count;
    return count;
  };
  EXPECT_EQ(Viewport->ScreenEffectsCount(), 0);
  struct TCase {
    bool Occlusion, Reflections;
    int32_t Count;
  };
  for (const TCase& c : {TCase{true, false, 1}, TCase{false, true, 1}, TCase{true, true, 2}}) {
    SCOPED_TRACE(std::string(c.Occlusion ? "occlusion " : "") + (c.Reflections ? "reflections" : ""));
    Viewport->SetScreenSpaceAmbientOcclusion(c.Occlusion);
    Viewport->SetScreenSpaceReflections(c.Reflections);
    // Counted before the frame is drawn, so a program that fails to link shows up here as a
    // missing effect and not as a wrong picture.
    EXPECT_EQ(Viewport->ScreenEffectsCount(), c.Count) << "the programs link";
    EXPECT_TRUE(Viewport->ScreenEffectsNeedDepth());
    Frame();
    EXPECT_TRUE(Viewport->ScreenEffectsActive());
    // A loose lower bound: the exact shading is not pinned, only that the effect visibly changes
    // the picture.
    EXPECT_GT(differing(Context().ReadPixels()), 20);
  }
  // Off again: the plain frame; and a closed context drops the programs, made again later.
  Viewport->SetScreenSpaceAmbientOcclusion(false);
  Viewport->SetScreenSpaceReflections(false);
  Frame();
  EXPECT_EQ(differing(Context().ReadPixels()), 0);
  Viewport->GLContextClose();
  Viewport->SetScreenSpaceAmbientOcclusion(true);
  // Asking for the count is enough to make the program again; no frame is drawn between the
  // closing and this check.
  EXPECT_EQ(Viewport->ScreenEffectsCount(), 1);
}

TEST_F(ViewportEffectsGL, SceneScreenEffectsChainAndSkipTheBroken) {
  // Wraps a main body in a ScreenEffect node with its GLSL written inline in the url field.
  auto effect = [](const std::string& body) {
    return "ScreenEffect { shaders ComposedShader { language \"GLSL\" parts ShaderPart { type \"FRAGMENT\" url \"\n"
           "void main(void)\n{\n" + body + "\n}\n\" } } }\n";
  };
  TLogCapture log;
  Load(UnlitShape("1 0 0", 0, QuadGeometry(1, 0)) +
       effect("gl_FragColor = vec4(vec3(1.0) - screenf_get_original_color().rgb, 1.0);") +
       effect("gl_FragColor = no_such_thing;") +
       effect("float g = dot(screenf_get_original_color().rgb, vec3(0.25, 0.5, 0.25));\n"
              "gl_FragColor = vec4(g, g, g, 1.0);"));
  Frame();
  // Of the three nodes, the one using an undeclared name does not compile and is left out; the
  // effects around it are still chained.
  EXPECT_EQ(Viewport->ScreenEffectsCount(), 2);
  EXPECT_FALSE(Viewport->ScreenEffectsNeedDepth());
  EXPECT_EQ(log.WarningCount("Cannot use GLSL shader for ScreenEffect"), 1);
  // Red inverted then grey: 0.75; the background (0, 0, 0.2) inverted then grey: 0.95.
  EXPECT_TRUE(Near(CenterPixel(), 191, 191, 191));
  EXPECT_TRUE(Near(Pixel(1, 1), 242, 242, 242));
  // With ambient occlusion first the chain has three effects and reads depth.
  Viewport->SetScreenSpaceAmbientOcclusion(true);
  // The occlusion effect is added to the two working scene effects; the broken one still does not
  // count.
  EXPECT_EQ(Viewport->ScreenEffectsCount(), 3);
  EXPECT_TRUE(Viewport->ScreenEffectsNeedDepth());
  Frame();
  // No shape covers this corner, so ambient occlusion has nothing to darken and the colour stays
  // as before.
  EXPECT_TRUE(Near(Pixel(1, 1), 242, 242, 242));
  EXPECT_EQ(log.WarningCount("Cannot use GLSL shader for ScreenEffect"), 1) << "prepared once";
}

// Here the effect belongs to a shape's appearance and changes its fragment colour while the shape
// is drawn, unlike the full-screen effects above. Each pipeline runs once with a plug that turns
// the green material red and once with one that cannot compile.
TEST_F(ViewportEffectsGL, UserEffectTintsItsShape) {
  const std::string red =
      "Effect { language \"GLSL\" parts EffectPart { type \"FRAGMENT\" url \"\n"
      "void PLUG_fragment_end(inout vec4 fragment_color)\n{\n  fragment_color.rgb = vec3(1.0, 0.0, 0.0);\n}\n\" } }";
  const std::string broken =
      "Effect { language \"GLSL\" parts EffectPart { type \"FRAGMENT\" url \"\n"
      "void PLUG_fragment_end(inout vec4 fragment_color)\n{\n  fragment_color.rgb = no_such_thing;\n}\n\" } }";
  testing_scene::WithEachPipeline([&](bool fixedFunction) {
    for (const bool compiles : {true, false}) {
      SCOPED_TRACE(compiles ? "tinting" : "not compiling");
      // A new capture for each round, so the warning counts do not add up over the loop.
      TLogCapture log;
      TOstrelScene& scene = Load("Shape { appearance DEF A Appearance { material UnlitMaterial { emissiveColor 0 1 0 }\n"
                                 "  effects " + (compiles ? red : broken) + " } geometry " + QuadGeometry(1, 0) + " }\n");
      Frame();
      if (compiles) {
        EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
        // The streamed text is evaluated only when the check fails, and then there is a first
        // warning to show.
        EXPECT_EQ(log.Warnings.size(), 0u) << log.Warnings[0];
      } else {
        EXPECT_EQ(log.WarningCount("Cannot use GLSL shader for shape"), 1);
        // Drawn without the effect: by the fixed-function pipeline, or else by the fallback
        // program.
        if (fixedFunction) EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
        else EXPECT_FALSE(Near(CenterPixel(), 255, 0, 0));
        // 0, 0, 51 is the background colour, so seeing it would mean the shape is missing.
        EXPECT_FALSE(Near(CenterPixel(), 0, 0, 51)) << "the shape is drawn";
      }
      // Without the effect the material's colour is back.
      auto* appearance =
          static_cast<TAppearanceNode*>(scene.RootNode()->TryFindNodeByName(TAppearanceNode::StaticClass(), "A", false));
      ASSERT_NE(appearance, nullptr);
      appearance->FdEffects->Clear();
      // The list is emptied first and the change announced after it, so the next frame is drawn
      // without the effect. This must also bring the green back after the effect that failed to
      // compile.
      appearance->FdEffects->Changed();
      Frame();
      EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
    }
  });
}

}  // namespace
}  // namespace ostrel
