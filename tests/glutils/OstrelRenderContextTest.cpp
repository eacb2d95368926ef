#include <epoxy/gl.h>

#include "glutils/OstrelRenderContext.h"

#include <gtest/gtest.h>

#include "OstrelGLTestContext.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelGLUtils.h"

namespace ostrel {
namespace {

using testing_gl::TGLSpy;
using testing_gl::TGLTestContext;
using testing_gl::TLogCapture;

class OstrelRenderContext : public ::testing::Test {
protected:
  void SetUp() override {
    Context = std::make_unique<TGLTestContext>(64, 64);
    if (!Context->Valid()) GTEST_SKIP() << "No OpenGL context: " << Context->Failure();
    Render = std::make_unique<TRenderContext>();
    RenderContext = Render.get();
  }
  void TearDown() override {
    Render.reset();
    Context.reset();
  }
  std::unique_ptr<TGLTestContext> Context;
  std::unique_ptr<TRenderContext> Render;
};

TEST_F(OstrelRenderContext, SettersCallOpenGLOnlyForChanges) {
  TGLSpy<epoxy_glLineWidth> lineWidth;
  Render->SetLineWidth(1.0f);
  EXPECT_EQ(lineWidth.Count(), 0u);
  Render->SetLineWidth(2.0f);
  Render->SetLineWidth(2.0f);
  ASSERT_EQ(lineWidth.Count(), 1u);
  EXPECT_EQ(std::get<0>(lineWidth.Calls()[0]), 2.0f);

  TGLSpy<epoxy_glClearColor> clearColor;
  TGLSpy<epoxy_glClear> clear;
  Render->Clear({TClearBuffer::cbDepth}, Vector4(1, 0, 0, 1));
  EXPECT_EQ(clearColor.Count(), 0u);
  Render->Clear({TClearBuffer::cbColor, TClearBuffer::cbStencil}, Vector4(1, 0, 0, 1));
  Render->Clear({TClearBuffer::cbColor}, Vector4(1, 0, 0, 1));
  Render->Clear({}, Vector4(0, 1, 0, 1));
  EXPECT_EQ(clearColor.Count(), 1u);
  ASSERT_EQ(clear.Count(), 3u);
  EXPECT_EQ(std::get<0>(clear.Calls()[0]), GLbitfield(GL_DEPTH_BUFFER_BIT));
  EXPECT_EQ(std::get<0>(clear.Calls()[1]), GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));

  TGLSpy<epoxy_glDepthRange> depthRange;
  TGLSpy<epoxy_glColorMask> colorMask;
  TGLSpy<epoxy_glDepthMask> depthMask;
  TGLSpy<epoxy_glFrontFace> frontFace;
  Render->SetDepthRange(TDepthRange::drFull);
  Render->SetColorMask(AllColorChannels);
  Render->SetDepthBufferUpdate(true);
  Render->SetFrontFaceCcw(true);
  Render->SetCullFace(false);
  Render->SetPointSize(1.0f);
  EXPECT_EQ(depthRange.Count() + colorMask.Count() + depthMask.Count() + frontFace.Count(), 0u);
  Render->SetDepthRange(TDepthRange::drFar);
  Render->SetColorMask(0b0101);
  Render->SetDepthBufferUpdate(false);
  Render->SetFrontFaceCcw(false);
  Render->SetCullFace(true);
  EXPECT_EQ(depthRange.Calls().at(0), std::make_tuple(0.1, 1.0));
  EXPECT_EQ(colorMask.Calls().at(0), std::make_tuple(GLboolean(GL_TRUE), GLboolean(GL_FALSE),
                                                     GLboolean(GL_TRUE), GLboolean(GL_FALSE)));
  EXPECT_EQ(depthMask.Calls().at(0), std::make_tuple(GLboolean(GL_FALSE)));
  EXPECT_EQ(frontFace.Calls().at(0), std::make_tuple(GLenum(GL_CW)));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelRenderContext, UsingAContextThatIsNotCurrentWarnsEachTime) {
  TLogCapture log;
  TRenderContext other;
  other.SetLineWidth(3.0f);
  other.SetLineWidth(3.0f);
  EXPECT_EQ(log.WarningCount("RenderContext: Do not access TRenderContext properties and methods when "
                             "this context is not the \"current\" one."),
            2);
  Render->SetLineWidth(3.0f);
  EXPECT_EQ(log.Warnings.size(), 2u);
}

TEST_F(OstrelRenderContext, ScissorsIntersect) {
  TGLSpy<epoxy_glScissor> scissor;
  TScissor a, b;
  a.Rect = Rectangle(0, 0, 100, 100);
  b.Rect = Rectangle(50, 50, 100, 100);
  a.SetEnabled(true);
  b.SetEnabled(true);
  TRectangle r;
  ASSERT_TRUE(Render->FinalScissor(r));
  EXPECT_EQ(r, Rectangle(50, 50, 50, 50));
  EXPECT_EQ(scissor.Calls().back(), std::make_tuple(GLint(50), GLint(50), GLsizei(50), GLsizei(50)));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  a.SetEnabled(false);
  EXPECT_EQ(scissor.Calls().back(), std::make_tuple(GLint(50), GLint(50), GLsizei(100), GLsizei(100)));
  b.SetEnabled(false);
  EXPECT_FALSE(Render->FinalScissor(r));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

  // Disjoint scissors clip everything away.
  Render->Clear({TClearBuffer::cbColor}, Vector4(0, 0, 0, 1));
  a.Rect = Rectangle(0, 0, 10, 10);
  b.Rect = Rectangle(20, 20, 10, 10);
  a.SetEnabled(true);
  b.SetEnabled(true);
  ASSERT_TRUE(Render->FinalScissor(r));
  EXPECT_TRUE(r.IsEmpty());
  Render->Clear({TClearBuffer::cbColor}, Vector4(1, 1, 1, 1));
  EXPECT_EQ(Context->Pixel(5, 5).Data[0], 0);
  EXPECT_EQ(Context->Pixel(25, 25).Data[0], 0);
  // The own scissor takes part too, and freeing an enabled scissor removes it.
  {
    TScissor c;
    c.Rect = Rectangle(0, 0, 5, 5);
    c.SetEnabled(true);
  }
  a.SetEnabled(false);
  b.SetEnabled(false);
  Render->ScissorEnable(Rectangle(1, 2, 3, 4));
  ASSERT_TRUE(Render->FinalScissor(r));
  EXPECT_EQ(r, Rectangle(1, 2, 3, 4));
  Render->ScissorDisable();
  EXPECT_FALSE(Render->FinalScissor(r));
}

TEST_F(OstrelRenderContext, ScissorLeavesTheContextItWasEnabledIn) {
  TScissor s;
  s.Rect = Rectangle(0, 0, 10, 10);
  s.SetEnabled(true);
  TRenderContext other;
  RenderContext = &other;
  s.SetEnabled(false);
  RenderContext = Render.get();
  TRectangle r;
  EXPECT_FALSE(Render->FinalScissor(r));
  // A context freed with an enabled scissor leaves it disabled, not dangling.
  auto temporary = std::make_unique<TRenderContext>();
  RenderContext = temporary.get();
  s.SetEnabled(true);
  temporary.reset();
  EXPECT_FALSE(s.Enabled());
  EXPECT_EQ(RenderContext, nullptr);
  RenderContext = Render.get();
}

TEST_F(OstrelRenderContext, Viewport) {
  TGLSpy<epoxy_glViewport> viewport;
  Render->SetViewport(TRectangle{});
  EXPECT_EQ(viewport.Count(), 0u) << "all empty rectangles are equal";
  Render->SetViewportDelta(TVector2Integer(10, 20));
  Render->SetViewport(Rectangle(0, 0, 800, 600));
  EXPECT_EQ(viewport.Calls().back(), std::make_tuple(GLint(10), GLint(20), GLsizei(800), GLsizei(600)));
  const size_t calls = viewport.Count();
  Render->SetViewport(Rectangle(0, 0, 800, 600));
  Render->SetViewportDelta(TVector2Integer(10, 20));
  EXPECT_EQ(viewport.Count(), calls);

  TLogCapture log;
  const TVector2Integer max = GLFeatures->MaxViewportDimensions;
  Render->SetViewport(Rectangle(0, 0, uint32_t(max[0]) + 1, 10));
  Render->SetViewport(Rectangle(0, 0, 10, uint32_t(max[1]) + 5));
  EXPECT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(log.WarningCount(Format(": Setting viewport TRectangle: 0x0 %dx10, with has dimensions larger "
                                    "than maximum allowed %d %d. (Further warnings of the same type will "
                                    "not be shown.)",
                                    max[0] + 1, max[0], max[1])),
            1);
  EXPECT_EQ(Render->Viewport(), Rectangle(0, 0, 10, uint32_t(max[1]) + 5));
  glGetError();
}

TEST_F(OstrelRenderContext, ProjectionAndProgram) {
  TGLSpy<epoxy_glLoadMatrixf> load;
  const TMatrix4 m = SetOrthoProjection(FloatRectangle(0, 0, 64, 32));
  EXPECT_EQ(m.Data[0][0], 2.0f / 64);
  EXPECT_EQ(Render->ProjectionMatrix().Data[1][1], 2.0f / 32);
  EXPECT_EQ(load.Count(), GLFeatures->EnableFixedFunction ? 1u : 0u);
  const size_t loads = load.Count();
  GLFeatures->EnableFixedFunction = true;
  TGLSpy<epoxy_glMatrixMode> mode;
  SetPerspectiveProjection(90, 1, 1, 10);
  EXPECT_EQ(load.Count(), loads + 1);
  ASSERT_EQ(mode.Count(), 2u);
  EXPECT_EQ(mode.Calls()[0], std::make_tuple(GLenum(GL_PROJECTION)));
  EXPECT_EQ(mode.Calls()[1], std::make_tuple(GLenum(GL_MODELVIEW)));
  EXPECT_NEAR(Render->ProjectionMatrix().Data[0][0], 1.0f, 1e-6f);

  if (GLFeatures->ShadersSupport != TGLSupport::gsStandard) GTEST_SKIP() << "no GLSL";
  TGLSpy<epoxy_glUseProgram> use;
  auto program = std::make_unique<TGLSLProgram>();
  Render->SetCurrentProgram(program.get());
  Render->SetCurrentProgram(program.get());
  ASSERT_EQ(use.Count(), 1u);
  EXPECT_EQ(use.Calls()[0], std::make_tuple(GLuint(program->ProgramId())));
  // Freeing the current program switches programs off.
  program.reset();
  EXPECT_EQ(Render->CurrentProgram(), nullptr);
  ASSERT_EQ(use.Count(), 2u);
  EXPECT_EQ(use.Calls()[1], std::make_tuple(GLuint(0)));
  Render->SetCurrentProgram(nullptr);
  EXPECT_EQ(use.Count(), 2u);
  glGetError();  // the unlinked program could not be used
}

}  // namespace
}  // namespace ostrel
