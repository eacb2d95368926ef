/*
 * Checks the OpenGL utility functions at two levels. Error strings, extension matching, blending
 * constants and circle vertices are tested without a context, while the fixture's tests draw into
 * a 64 x 64 offscreen framebuffer and read pixels back. The utilities work through globals such as
 * GLVersion, GLFeatures, RenderContext and Primitive2DResources, so the fixture points
 * RenderContext at its own object for each test and clears it afterwards. Spies count the calls
 * that reach OpenGL, and log captures count the warnings. The last test makes its own context,
 * because it needs a version override set first.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelGLUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "OstrelGLTestContext.h"
#include "glutils/OstrelRenderContext.h"
#include "glutils/OstrelGLUtils.h"

namespace ostrel {
namespace {

using testing_gl::TGLSpy;
using testing_gl::TGLTestContext;
using testing_gl::TLogCapture;

// ---------------------------------------------------------------------------------------------
// Without a context

TEST(OstrelGLUtils, ErrorStrings) {
  // The code is printed in decimal, and the caller's text goes before it, separated by a line
  // break. Without such text the message starts directly with "OpenGL error", as the next case
  // shows.
  EXPECT_EQ(GLErrorString(1282, "Drawing"),
            "Drawing\r\nOpenGL error (1282): The specified operation is not allowed in the current state.");
  const std::string fb = GLErrorString(1286);
  EXPECT_EQ(fb.rfind("OpenGL error (1286): The command is trying to render", 0), 0u) << fb;
  EXPECT_TRUE(EndsStr("is not GL_FRAMEBUFFER_COMPLETE).", fb)) << fb;
  EXPECT_EQ(GLErrorString(7), "OpenGL error (7): Unknown error.");
  EXPECT_EQ(GLErrorString(0), "OpenGL error (0): No error has been recorded.");
  // 0x0503 is 5 * 256 + 3 = 1283, the number expected in the message.
  EXPECT_EQ(GLErrorString(0x0503), "OpenGL error (1283): Stack overflow");
  EXPECT_EQ(GLErrorString(0x0505, "x"),
            "x\r\nOpenGL error (1285): There is not enough memory left to execute the command.");

  const EOpenGLError e(0x0500, "GetActiveUniforms");
  EXPECT_EQ(e.ErrorCode(), 0x0500u);
  EXPECT_STREQ(e.what(), "GetActiveUniforms\r\nOpenGL error (1280): An unacceptable value is "
                         "specified for an enumerated argument.");
  EXPECT_STREQ(EOpenGLOutOfMemoryError(0x505, "").ClassName(), "EOpenGLOutOfMemoryError");
}

TEST(OstrelGLUtils, ExtensionWholeWords) {
  // The list is built to defeat a plain substring search: GL_ARB_a is also the start of GL_ARB_ab,
  // and GL_ARB_c occurs only inside xGL_ARB_c.
  const std::string list = "GL_ARB_a GL_ARB_ab xGL_ARB_c GL_ARB_d";
  EXPECT_TRUE(GLExtensionListed(list, "GL_ARB_a"));
  EXPECT_TRUE(GLExtensionListed(list, "GL_ARB_ab"));
  EXPECT_TRUE(GLExtensionListed(list, "GL_ARB_d"));
  EXPECT_FALSE(GLExtensionListed(list, "GL_ARB_c"));
  EXPECT_FALSE(GLExtensionListed(list, "GL_ARB"));
  // This text does occur in the list, but it spans two words and so names no extension.
  EXPECT_FALSE(GLExtensionListed(list, "GL_ARB_a GL_ARB_ab"));
  EXPECT_FALSE(GLExtensionListed(list, ""));
  EXPECT_FALSE(GLExtensionListed("", "GL_ARB_a"));
  // The first match, at position 0, is only the start of GL_ARB_ab. The search has to go on after
  // rejecting it to find the whole word at the end.
  EXPECT_TRUE(GLExtensionListed("GL_ARB_ab GL_ARB_a", "GL_ARB_a"));
}

TEST(OstrelGLUtils, BlendingFactorConstants) {
  using S = TBlendingSourceFactor;
  using D = TBlendingDestinationFactor;
  EXPECT_EQ(BlendingSourceFactorToGL(S::bsSrcAlpha), GLenum(GL_SRC_ALPHA));
  EXPECT_EQ(BlendingSourceFactorToGL(S::bsOneMinusDstAlpha), GLenum(GL_ONE_MINUS_DST_ALPHA));
  EXPECT_EQ(BlendingSourceFactorToGL(S::bsSrcAlphaSaturate), GLenum(GL_SRC_ALPHA_SATURATE));
  EXPECT_EQ(BlendingSourceFactorToGL(S::bsOneMinusConstantAlpha), GLenum(GL_ONE_MINUS_CONSTANT_ALPHA));
  EXPECT_EQ(BlendingDestinationFactorToGL(D::bdOneMinusSrcAlpha), GLenum(GL_ONE_MINUS_SRC_ALPHA));
  EXPECT_EQ(BlendingDestinationFactorToGL(D::bdConstantColor), GLenum(GL_CONSTANT_COLOR));
  EXPECT_EQ(BlendingDestinationFactorToGL(D::bdOneMinusConstantAlpha), GLenum(GL_ONE_MINUS_CONSTANT_ALPHA));
}

TEST(OstrelGLUtils, CircleVertices) {
  const TVector2 m = Vector2(10, 20);
  // Four slices give 4 * 3 = 12 vertices, a list of separate triangles. Each triangle holds the
  // middle, the start of its arc and the end of its arc, so the middle sits at indices 0, 3, 6 and
  // 9.
  const std::vector<TVector2> v = CircleVertices(m, 4, 2, 4);
  ASSERT_EQ(v.size(), 12u);
  for (size_t t = 0; t < 4; ++t) EXPECT_TRUE(TVector2::PerfectlyEquals(v[t * 3], m)) << t;
  // Angle 0 is the top; the angles grow clockwise; the ring closes exactly.
  EXPECT_TRUE(TVector2::PerfectlyEquals(v[1], Vector2(10, 22)));
  // A quarter turn from the top reaches the right end of the ellipse: 10 + 4 = 14 across, and 20
  // up. The sine and cosine are rounded, hence the tolerance.
  EXPECT_NEAR(v[2].Data[0], 14, 1e-5);
  EXPECT_NEAR(v[2].Data[1], 20, 1e-5);
  // The last arc end must equal the first arc start bit for bit. A point computed anew for the
  // full turn could differ by rounding and leave the ring open.
  EXPECT_TRUE(TVector2::PerfectlyEquals(v[11], v[1]));
  // Neighbouring slices share their edge exactly: v[4] repeats v[2], v[7] repeats v[5] and v[10]
  // repeats v[8].
  for (size_t t = 1; t < 4; ++t) EXPECT_TRUE(TVector2::PerfectlyEquals(v[t * 3 + 1], v[t * 3 - 1]));

  // Here the count is of points and not of slices: five points make four sides, with the last
  // point back on the first. This closure is checked only within a tolerance.
  const std::vector<TVector2> o = CircleOutlineVertices(m, 4, 2, 5);
  ASSERT_EQ(o.size(), 5u);
  EXPECT_NEAR(o[4].Data[0], o[0].Data[0], 1e-5);
  EXPECT_NEAR(o[4].Data[1], o[0].Data[1], 1e-5);

  // Degenerate ellipses have no vertices.
  const float nan = std::nanf("");
  EXPECT_TRUE(CircleVertices(m, 4, 2, 0).empty());
  EXPECT_TRUE(CircleVertices(m, 0, 2, 8).empty());
  EXPECT_TRUE(CircleVertices(m, nan, 2, 8).empty());
  EXPECT_TRUE(CircleVertices(m, 4, INFINITY, 8).empty());
  // One point cannot form a line, so an outline needs more than that, whereas zero slices is the
  // degenerate count for the filled circle above.
  EXPECT_TRUE(CircleOutlineVertices(m, 4, 2, 1).empty());
  EXPECT_TRUE(CircleOutlineVertices(m, 4, -1, 8).empty());
}

// ---------------------------------------------------------------------------------------------
// With a context

class OstrelGLUtilsContext : public ::testing::Test {
protected:
  void SetUp() override {
    Context = std::make_unique<TGLTestContext>(64, 64);
    // Skipping here keeps the test body from running, but GoogleTest still calls TearDown, which
    // therefore has to cope with RenderContext never having been set.
    if (!Context->Valid()) GTEST_SKIP() << "No OpenGL context: " << Context->Failure();
    RenderContext = &Render;
    Render.SetViewport(Rectangle(0, 0, 64, 64));
    // Each glGetError call takes one recorded error away. Emptying them here lets the tests' own
    // error checks see only what the tests caused.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    // The global points into this fixture object, which is destroyed after each test, so it must
    // not stay set.
    RenderContext = nullptr;
    Context.reset();
  }
  void ClearTo(const TOstrelColor& c) { Render.Clear({TClearBuffer::cbColor}, c); }
  // Replaces GLVersion and GLFeatures by ones detected from `version` on this context.
  void Redetect(const char* version, const char* vendor, const char* renderer) {
    // Both globals are owning pointers and dangle until they are replaced. The version has to be
    // made first, since the features are detected from it. The new features object is not assigned
    // here: its constructor puts itself into GLFeatures, where the tests then read it.
    delete GLFeatures;
    delete GLVersion;
    GLVersion = new TGLVersion(version, vendor, renderer);
    new TGLFeatures();
  }

  std::unique_ptr<TGLTestContext> Context;
  TRenderContext Render;
};

TEST_F(OstrelGLUtilsContext, InformationReportForTheContext) {
  TLogCapture log;
  // Making the fixture's context already ran this once, before the capture existed. Running it
  // again lets the capture see the whole report.
  GLInformationInitialize();
  ASSERT_TRUE(GLVersion && GLFeatures);
  std::string block;
  // Joining the captured pieces makes the searches below independent of how the report is split
  // into log messages, so a search text may span several lines.
  for (const std::string& l : log.Lines) block += l;
  std::cout << block;
  EXPECT_EQ(log.Count("-------------------- Rendering Context Initialization begin"), 1);
  EXPECT_EQ(log.Count("-------------------- Rendering Context Initialization end"), 1);
  EXPECT_NE(block.find("OpenGL information (detected by "), std::string::npos);
  EXPECT_NE(block.find(Format("  Version parsed: major: %d, minor: %d, release exists: %s",
                              GLVersion->Major, GLVersion->Minor, BoolToStr(GLVersion->ReleaseExists))),
            std::string::npos);
  EXPECT_NE(block.find("  Vendor: " + GLVersion->Vendor + "\r\n"), std::string::npos);
  EXPECT_NE(block.find("  Max viewport dims (width, height): " +
                       GLFeatures->MaxViewportDimensions.ToString() + "\r\n"),
            std::string::npos);
  EXPECT_NE(block.find("Memory (in Kb):\r\n  Total: 0 (unknown)\r\n"), std::string::npos);
  EXPECT_GE(GLVersion->Major, 1);
  EXPECT_EQ(log.WarningCount("OpenGL"), 0) << "queries the context knows leave no error";

  const std::string renderer = GLVersion->Renderer;
  // What follows depends on the driver, so it is checked only where the renderer is known. The
  // nested version test also leaves out contexts below 3.3.
  if (renderer.find("llvmpipe") != std::string::npos) {
    // Mesa's software renderer, as the test machines have it.
    EXPECT_TRUE(GLVersion->Mesa);
    EXPECT_GT(GLVersion->VendorMajor, 0);
    EXPECT_NE(block.find("  Mesa: True\r\n"), std::string::npos);
    if (GLVersion->AtLeast(3, 3)) {
      EXPECT_TRUE(GLFeatures->Version_3_3);
      EXPECT_EQ(GLFeatures->ShadersSupport, TGLSupport::gsStandard);
      EXPECT_TRUE(GLFeatures->VertexBufferObjects);
      EXPECT_FALSE(GLFeatures->EnableFixedFunction);
      EXPECT_EQ(GLFeatures->FramebufferSupport, TGLSupport::gsStandard);
      EXPECT_EQ(GLFeatures->ClampToEdgeMode, GLenum(GL_CLAMP_TO_EDGE));
      EXPECT_NE(block.find("  => Enable deprecated (fixed-function) support: False\r\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(GPUCompressionsKnown);
  EXPECT_EQ(GPUCompressions, GLFeatures->CompressedTextures);
  // DXT formats can be expected only when the context lists both extensions, so other drivers pass
  // without this check.
  if (GLExtensionListed(GLExtensionsString(), "GL_EXT_texture_compression_s3tc") &&
      GLExtensionListed(GLExtensionsString(), "GL_ARB_texture_compression")) {
    EXPECT_TRUE(GLFeatures->CompressedTextures.Contains(TTextureCompression::tcDxt5));
    EXPECT_NE(block.find("  Compressed textures supported: [DXT1_RGB, DXT1_RGBA, DXT3, DXT5"), std::string::npos);
  }
}

TEST_F(OstrelGLUtilsContext, GarbageVersionsGiveNoVersionAndNoThrow) {
  for (const char* version : {"", "garbage", "1."}) {
    SCOPED_TRACE(version);
    Redetect(version, "", "");
    // Only "1." has a readable major number. For the empty string version[0] is the terminating
    // zero, so 0 is expected there as well.
    EXPECT_EQ(GLVersion->Major, version[0] == '1' ? 1 : 0);
    const TGLFeatures& f = *GLFeatures;
    for (bool v : {f.Version_1_2, f.Version_1_3, f.Version_1_4, f.Version_1_5, f.Version_2_0,
                   f.Version_2_1, f.Version_3_0, f.Version_3_1, f.Version_3_2, f.Version_3_3, f.Version_4_0})
      EXPECT_FALSE(v);
    // With every version flag false, detection settles on the oldest behaviour: GL_CLAMP, one
    // texture unit and the fixed-function pipeline.
    EXPECT_EQ(f.ClampToEdgeMode, GLenum(GL_CLAMP));
    EXPECT_EQ(f.MaxTextureUnitsFixedFunction, 1);
    // Not compared with gsNone, because shaders can still be found as an extension, as the 1.4
    // context in the last test shows.
    EXPECT_NE(f.ShadersSupport, TGLSupport::gsStandard);
    EXPECT_TRUE(f.EnableFixedFunction);
    EXPECT_FALSE(f.VertexBufferObjects);
    EXPECT_NO_THROW(GLInformationString());
  }
}

TEST_F(OstrelGLUtilsContext, KnownDriverBugsSwitchToFixedFunction) {
  // The version alone would qualify for the pure shader pipeline. The vendor, renderer and build
  // number mark the driver as buggy, so shaders stay reported as standard while fixed-function is
  // switched on, and multisampled framebuffers and mipmap generation are switched off.
  Redetect("3.3.0 - Build 8.15.10.2993", "Intel", "Intel(R) HD Graphics");
  EXPECT_TRUE(GLVersion->BuggyPureShaderPipeline);
  EXPECT_EQ(GLFeatures->ShadersSupport, TGLSupport::gsStandard);
  EXPECT_TRUE(GLFeatures->EnableFixedFunction);
  EXPECT_FALSE(GLFeatures->FramebufferMultiSampling);
  EXPECT_FALSE(HasGenerateMipmap());
  // With fixed-function enabled, the usable number of texture units is the fixed-function one.
  EXPECT_EQ(GLFeatures->MaxTextureUnits(), GLFeatures->MaxTextureUnitsFixedFunction);
}

TEST_F(OstrelGLUtilsContext, OneSampleMultiSamplingIsAWarning) {
  if (!GLExtensionListed(GLExtensionsString(), "GL_ARB_multisample")) GTEST_SKIP() << "no GL_ARB_multisample";
  TGLSpy<epoxy_glGetIntegerv> spy;
  // The real query runs first and this hook then overwrites its answer, for the two multisampling
  // names only. All other limits stay those of the context.
  spy.SetAfter([](GLenum name, GLint* value) {
    if (name == GL_SAMPLE_BUFFERS_ARB || name == GL_SAMPLES_ARB) *value = 1;
  });
  TLogCapture log;
  // Spy and capture have to be in place before this call, because the query and the warning both
  // happen during detection.
  Redetect("4.5", "", "");
  EXPECT_EQ(GLFeatures->MultiSamplingSamples, 1u);
  EXPECT_EQ(log.WarningCount("MultiSampling: We successfully got multi-sampling buffer, but only 1 "
                             "samples per pixel."),
            1);
}

TEST_F(OstrelGLUtilsContext, CheckGLErrorsWarnsAndRaisesOnlyForOutOfMemory) {
  TLogCapture log;
  // The invalid enum is recorded as 0x0500 = 1280. CheckGLErrors takes the error away when it
  // reads it, so the second call below adds no warning and the count stays at 1.
  glEnable(0xFFFF);  // GL_INVALID_ENUM
  EXPECT_NO_THROW(CheckGLErrors("Drawing"));
  EXPECT_EQ(log.WarningCount("OpenGL: Drawing\r\nOpenGL error (1280): An unacceptable value"), 1);
  CheckGLErrors();
  EXPECT_EQ(log.Warnings.size(), 1u) << "no error pending any more";

  TGLSpy<epoxy_glGetError> spy;
  // The replacement never answers GL_NO_ERROR, so code that read errors until none was left would
  // not return. CheckGLErrors has to report once and come back.
  spy.SetReplace([] { return GLenum(GL_OUT_OF_MEMORY); });
  EXPECT_NO_THROW(CheckGLErrors());
  EXPECT_EQ(log.WarningCount("OpenGL: OpenGL error (1285)"), 1);
  // This global decides between the two outcomes: while it was false the same error gave a
  // warning, and now it raises an exception carrying the code and the text.
  GLOutOfMemoryError = true;
  try {
    CheckGLErrors("Upload");
    ADD_FAILURE() << "no exception";
  } catch (const EOpenGLOutOfMemoryError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x0505u);
    EXPECT_EQ(e.Message(), "Upload\r\nOpenGL error (1285): There is not enough memory left to execute the command.");
  }
  // Restored because the flag is global and would change how later tests in the same process
  // behave.
  GLOutOfMemoryError = false;
}

TEST_F(OstrelGLUtilsContext, QueriesAndShortcuts) {
  // An unknown name leaves the result at 0, and the error stays pending for the caller. The next
  // line both checks it and takes it away.
  EXPECT_EQ(glGetInteger(0xFFFF), 0);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
  EXPECT_GT(glGetInteger(GL_MAX_TEXTURE_SIZE), 0);
  EXPECT_EQ(glGetVector2Integer(GL_MAX_VIEWPORT_DIMS)[1], GLFeatures->MaxViewportDimensions[1]);

  // Three components are stored as four, with an alpha of 1.
  GLSetColor3(Vector3(0.2f, 0.4f, 0.6f));
  EXPECT_TRUE(TVector4::PerfectlyEquals(CurrentColor, Vector4(0.2f, 0.4f, 0.6f, 1.0f)));

  TGLSpy<epoxy_glDeleteBuffers> deletes;
  uint32_t buffer = 0;
  // Name 0 means no buffer, so no OpenGL call is made. After a real deletion the variable is set
  // to 0, which makes freeing it again harmless.
  GLFreeBuffer(buffer);
  EXPECT_EQ(deletes.Count(), 0u);
  glGenBuffers(1, &buffer);
  GLFreeBuffer(buffer);
  EXPECT_EQ(deletes.Count(), 1u);
  EXPECT_EQ(buffer, 0u);

  TGLSpy<epoxy_glBlendFunc> blend;
  GLBlendFunction(TBlendingSourceFactor::bsOne, TBlendingDestinationFactor::bdConstantAlpha);
  ASSERT_EQ(blend.Count(), 1u);
  EXPECT_EQ(blend.Calls()[0], std::make_tuple(GLenum(GL_ONE), GLenum(GL_CONSTANT_ALPHA)));
}

TEST_F(OstrelGLUtilsContext, EnableTextureTargets) {
  TGLSpy<epoxy_glEnable> enables;
  TGLSpy<epoxy_glDisable> disables;
  // These changes to the global features end with the test, as the context's destructor frees the
  // information and the next SetUp detects it anew.
  GLFeatures->EnableFixedFunction = false;
  for (auto t : {TEnableTextureTarget::etNone, TEnableTextureTarget::et2D, TEnableTextureTarget::etCubeMap,
                 TEnableTextureTarget::et3D})
    EXPECT_TRUE(GLEnableTexture(t));
  // Without fixed-function there is no texture target to switch, so every target succeeds and
  // nothing reaches OpenGL.
  EXPECT_EQ(enables.Count() + disables.Count(), 0u);

  // The fixed-function pipeline of a compatibility context, without cube maps.
  GLFeatures->EnableFixedFunction = true;
  GLFeatures->CubeMapSupport = TGLSupport::gsNone;
  glEnable(GL_TEXTURE_2D);
  // An unsupported target returns false, yet the 2D target enabled before it is still switched
  // off, so no stale texture target stays active.
  EXPECT_FALSE(GLEnableTexture(TEnableTextureTarget::etCubeMap));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(GLEnableTexture(TEnableTextureTarget::et3D));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_3D));
  // At most one target stays on: choosing 2D disables the 3D target enabled just before.
  EXPECT_TRUE(GLEnableTexture(TEnableTextureTarget::et2D));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
  EXPECT_TRUE(GLEnableTexture(TEnableTextureTarget::etNone));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  GLFeatures->FramebufferSupport = TGLSupport::gsNone;
  EXPECT_FALSE(HasGenerateMipmap());
  try {
    // Missing support is reported by an exception, so callers are expected to ask
    // HasGenerateMipmap first.
    GenerateMipmap(GL_TEXTURE_2D);
    ADD_FAILURE() << "no exception";
  } catch (const EGenerateMipmapNotAvailable& e) {
    EXPECT_EQ(e.Message(), "Framebuffer not supported, glGenerateMipmap[EXT] not available");
  }
}

// Allows a difference of 2 per channel, because 0.5 * 255 = 127.5 may be stored as 127 or 128.
// Alpha is not compared.
bool Near(const TVector4Byte& p, int r, int g, int b) {
  return std::abs(p.Data[0] - r) <= 2 && std::abs(p.Data[1] - g) <= 2 && std::abs(p.Data[2] - b) <= 2;
}

::testing::AssertionResult PixelIs(const TVector4Byte& p, int r, int g, int b) {
  if (Near(p, r, g, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << int(p.Data[0]) << " " << int(p.Data[1]) << " "
                                       << int(p.Data[2]) << " " << int(p.Data[3]) << ", expected "
                                       << r << " " << g << " " << b;
}

TEST_F(OstrelGLUtilsContext, DrawRectangleOpaqueAndHalfTransparent) {
  ClearTo(Vector4(0, 0, 0, 1));
  {
    TGLSpy<epoxy_glEnable> enables;
    DrawRectangle(FloatRectangle(8, 8, 16, 16), Vector4(1, 0, 0, 1));
    for (const auto& [cap] : enables.Calls()) EXPECT_NE(cap, GLenum(GL_BLEND));
  }
  EXPECT_TRUE(PixelIs(Context->Pixel(10, 10), 255, 0, 0));
  // The rectangle starts at 8 and is 16 wide, so it covers pixels 8 to 23. 23 is the last one
  // filled and 24 must keep the background.
  EXPECT_TRUE(PixelIs(Context->Pixel(23, 23), 255, 0, 0));
  EXPECT_TRUE(PixelIs(Context->Pixel(24, 24), 0, 0, 0));
  EXPECT_TRUE(PixelIs(Context->Pixel(7, 7), 0, 0, 0));

  // Blending stays on after the draw, for the next one that blends the same way.
  TGLSpy<epoxy_glBlendFunc> blend;
  DrawRectangle(FloatRectangle(32, 32, 16, 16), Vector4(0, 1, 0, 0.5f));
  ASSERT_EQ(blend.Count(), 1u);
  EXPECT_EQ(blend.Calls()[0], std::make_tuple(GLenum(GL_SRC_ALPHA), GLenum(GL_ONE_MINUS_SRC_ALPHA)));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // Half of full green over black: 0.5 * 255 + 0.5 * 0 is about 128.
  EXPECT_TRUE(PixelIs(Context->Pixel(40, 40), 0, 128, 0));

  // Forced blending of an opaque colour, with additive factors.
  ClearTo(Vector4(0.25f, 0.25f, 0.25f, 1));
  DrawRectangle(FloatRectangle(0, 0, 64, 64), Vector4(0.5f, 0, 0, 1), TBlendingSourceFactor::bsOne,
                TBlendingDestinationFactor::bdOne, true);
  // Both factors are one, so the colours add up: red is 0.25 + 0.5 = 0.75, about 191, and the
  // other channels keep 0.25, about 64. Ordinary alpha blending of an opaque colour would have
  // given 128 for red and 0 for the others.
  EXPECT_TRUE(PixelIs(Context->Pixel(5, 5), 191, 64, 64));
  EXPECT_EQ(blend.Calls().back(), std::make_tuple(GLenum(GL_ONE), GLenum(GL_ONE)));
  // An opaque colour after blended ones switches blending off again.
  DrawRectangle(FloatRectangle(0, 0, 8, 8), Vector4(0, 0, 1, 1));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(PixelIs(Context->Pixel(2, 2), 0, 0, 255));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelGLUtilsContext, PrimitiveStateAndStaging) {
  TGLSpy<epoxy_glDrawArrays> draws;
  {
    // No points: nothing drawn and no state touched.
    TGLSpy<epoxy_glEnable> enables;
    TGLSpy<epoxy_glBindBuffer> binds;
    // The alpha of 0.5 would ask for blending, so finding GL_BLEND off shows that the empty case
    // returns before any state is set.
    DrawPrimitive2D(TPrimitiveMode::pmPoints, nullptr, 0, Vector4(1, 1, 1, 0.5f));
    EXPECT_EQ(enables.Count() + binds.Count() + draws.Count(), 0u);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
  }

  std::vector<TVector2> points(100, Vector2(1, 1));
  DrawPrimitive2D(TPrimitiveMode::pmPoints, points.data(), 100, Vector4(1, 1, 1, 1));
  ASSERT_TRUE(Primitive2DResources);
  // 100 points of two 4-byte floats take 100 * 8 = 800 bytes.
  EXPECT_EQ(Primitive2DResources->PointsAllocated, 800u);
  const uint8_t* block = Primitive2DResources->Points.get();
  DrawPrimitive2D(TPrimitiveMode::pmLines, points.data(), 10, Vector4(1, 1, 1, 1), TBlendingSourceFactor::bsSrcAlpha,
                  TBlendingDestinationFactor::bdOneMinusSrcAlpha, false, 3.0f, 2);
  // Ten points need only 80 bytes, so the block of 800 is reused: neither its size nor its address
  // changes.
  EXPECT_EQ(Primitive2DResources->PointsAllocated, 800u);
  EXPECT_EQ(Primitive2DResources->Points.get(), block);
  EXPECT_EQ(Render.LineWidth(), 3.0f);
  EXPECT_EQ(Render.PointSize(), 2.0f);
  ASSERT_EQ(draws.Count(), 2u);
  EXPECT_EQ(draws.Calls()[1], std::make_tuple(GLenum(GL_LINES), GLint(0), GLsizei(10)));
  if (!GLFeatures->EnableFixedFunction) {
    EXPECT_EQ(Render.CurrentProgram(), Primitive2DResources->Program.get());
  }

  // Degenerate circles draw nothing.
  DrawCircle(Vector2(10, 10), 5, 5, Vector4(1, 1, 1, 1), 0);
  DrawCircle(Vector2(10, 10), 0, 5, Vector4(1, 1, 1, 1), 16);
  DrawCircle(Vector2(10, 10), std::nanf(""), 5, Vector4(1, 1, 1, 1), 16);
  DrawCircleOutline(Vector2(10, 10), 5, 5, Vector4(1, 1, 1, 1), 1, 1);
  DrawRectangle(TFloatRectangle::Empty(), Vector4(1, 1, 1, 1));
  // Still the two draws from above, so none of the degenerate shapes reached glDrawArrays.
  EXPECT_EQ(draws.Count(), 2u);
  // At three vertices a slice this would be 12,884,901,885 vertices, more than a GLsizei can hold.
  // It has to raise an exception, unlike the degenerate shapes, which are silently skipped.
  EXPECT_THROW(DrawCircle(Vector2(10, 10), 5, 5, Vector4(1, 1, 1, 1), 0xFFFFFFFFu), EInvalidArgument);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// After the first rectangle, drawing more of them makes only the upload, the draw and (for a
// new colour) the colour uniform: no enabling, disabling, binding or pointing per draw.
TEST_F(OstrelGLUtilsContext, RepeatedRectanglesSetTheirStateOnce) {
  if (GLFeatures->EnableFixedFunction) GTEST_SKIP() << "the shader path only";
  for (const float alpha : {1.0f, 0.5f}) {
    // This draw sets up program, buffer, arrays and blending before the spies exist, so they count
    // only what the repeated draws add. The pass with alpha 0.5 needs it again, because blending
    // changes between the passes.
    DrawRectangle(FloatRectangle(0, 0, 4, 4), Vector4(1, 0, 0, alpha));
    testing_gl::TDrawStateSpies spies;
    TGLSpy<epoxy_glUniform4fv> colors;
    TGLSpy<epoxy_glUniform2fv> sizes;
    TGLSpy<epoxy_glDrawArrays> draws;
    for (int i = 0; i < 10; ++i)
      DrawRectangle(FloatRectangle(float(i * 5), 10, 4, 4), Vector4(i < 5 ? 1.0f : 0.0f, 1, 0, alpha));
    // The upload reallocates the buffer (glBufferData) by design: nothing else sets state.
    EXPECT_EQ(spies.Count() - spies.Allocations.Count() + sizes.Count(), 0u) << alpha;
    // The first rectangle is red, then i = 0 to 4 use yellow and i = 5 to 9 use green. The colour
    // changes at i = 0 and i = 5, which makes two uniform calls for ten draws.
    EXPECT_EQ(colors.Count(), 2u) << "the colour changes twice";
    EXPECT_EQ(spies.Allocations.Count(), 10u);
    EXPECT_EQ(draws.Count(), 10u);
  }
  // The last rectangle (i = 9) covers columns 45 to 48 and rows 10 to 13. The half-transparent
  // pass blends each colour over the same colour from the opaque pass, so the values stay at full
  // strength.
  EXPECT_TRUE(PixelIs(Context->Pixel(47, 12), 0, 255, 0));
  EXPECT_TRUE(PixelIs(Context->Pixel(2, 12), 255, 255, 0));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelGLUtilsContext, CirclesAndOutlines) {
  ClearTo(Vector4(0, 0, 0, 1));
  DrawCircle(Vector2(32, 32), 20, 10, Vector4(0, 0, 1, 1), 32);
  EXPECT_TRUE(PixelIs(Context->Pixel(32, 32), 0, 0, 255));
  EXPECT_TRUE(PixelIs(Context->Pixel(50, 32), 0, 0, 255));
  // The radii are 20 across and 10 up, so the ellipse reaches x = 52 and y = 42. Column 50 is
  // inside and row 45 outside, which would catch swapped radii.
  EXPECT_TRUE(PixelIs(Context->Pixel(32, 45), 0, 0, 0));
  EXPECT_TRUE(PixelIs(Context->Pixel(2, 2), 0, 0, 0));
  ClearTo(Vector4(0, 0, 0, 1));
  // Pixel centres lie at half coordinates, so starting at 10.5 puts the bottom line on the middle
  // of row 10 instead of on the border between two rows.
  DrawRectangleOutline(FloatRectangle(10.5f, 10.5f, 20, 20), Vector4(1, 1, 0, 1));
  EXPECT_TRUE(PixelIs(Context->Pixel(20, 10), 255, 255, 0));
  EXPECT_TRUE(PixelIs(Context->Pixel(20, 20), 0, 0, 0));
}

TEST_F(OstrelGLUtilsContext, ViewportNotAtOriginWarns) {
  if (GLFeatures->EnableFixedFunction) GTEST_SKIP() << "the shader path only";
  TLogCapture log;
  ClearTo(Vector4(0, 0, 0, 1));
  Render.SetViewport(Rectangle(32, 0, 32, 64));
  DrawRectangle(FloatRectangle(0, 0, 8, 8), Vector4(1, 1, 1, 1));
  EXPECT_EQ(log.WarningCount("Drawing DrawPrimitive2D (DrawRectangle etc.) when viewport (left,bottom) is "
                             "not (0,0) is undefined now"),
            1);
  // Drawn shifted by the viewport.
  EXPECT_TRUE(PixelIs(Context->Pixel(34, 2), 255, 255, 255));
  EXPECT_TRUE(PixelIs(Context->Pixel(2, 2), 0, 0, 0));
}

// The fixed-function path of an old context (client arrays, no buffer objects).
TEST(OstrelGLUtilsFixedFunction, DrawsThroughClientArrays) {
  // Has to come before the context is made. The overrides are removed right after it, so that
  // contexts made later do not inherit version 1.4 from the environment.
  testing_gl::SetMesaOverrides("1.4", nullptr);
  TGLTestContext context(64, 64);
  testing_gl::SetMesaOverrides(nullptr, nullptr);
  OSTREL_REQUIRE_GL(context);
  if (GLVersion->Major != 1) GTEST_SKIP() << "the version override did not apply (Mesa reads it once a "
                                           "process; ctest runs each case alone)";
  EXPECT_TRUE(GLFeatures->EnableFixedFunction);
  EXPECT_FALSE(GLFeatures->VertexBufferObjects);
  EXPECT_FALSE(GLFeatures->Version_2_0);
  EXPECT_EQ(GLFeatures->CubeMapSupport, TGLSupport::gsStandard);
  // Cube maps are part of OpenGL since 1.3, but shaders only since 2.0, so a 1.4 context can offer
  // shaders only as an extension.
  EXPECT_EQ(GLFeatures->ShadersSupport, TGLSupport::gsExtension);

  TRenderContext render;
  // This test does not use the fixture, so it sets RenderContext, the viewport and the projection
  // itself.
  RenderContext = &render;
  render.SetViewport(Rectangle(0, 0, 64, 64));
  SetOrthoProjection(FloatRectangle(0, 0, 64, 64));
  render.Clear({TClearBuffer::cbColor}, Vector4(0, 0, 0, 1));
  DrawRectangle(FloatRectangle(0, 0, 32, 32), Vector4(1, 0, 0, 1));
  DrawCircle(Vector2(48, 48), 8, 8, Vector4(0, 1, 0, 0.5f));
  EXPECT_TRUE(PixelIs(context.Pixel(16, 16), 255, 0, 0));
  EXPECT_TRUE(PixelIs(context.Pixel(48, 48), 0, 128, 0));
  EXPECT_TRUE(PixelIs(context.Pixel(40, 20), 0, 0, 0));
  // The arrays and blending stay as the last draw left them, until code of its own resets them.
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // Drawing leaves its state on for the next draw, so code that makes its own OpenGL calls has to
  // reset it like this first.
  render.ResetDrawState();
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // The client-array path draws straight from memory, so neither a shader program nor a buffer
  // object was made.
  EXPECT_EQ(Primitive2DResources->Program, nullptr);
  EXPECT_EQ(Primitive2DResources->Vbo, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // `render` is declared after `context` and so is destroyed before it. The global must not point
  // at it while the context shuts down.
  RenderContext = nullptr;
}

}  // namespace
}  // namespace ostrel
