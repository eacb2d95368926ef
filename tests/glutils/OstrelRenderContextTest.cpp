/*
 * Checks that the render context and its draw state call OpenGL only when a value changes, yet do
 * not rely on a remembered value once something else has changed it. TGLSpy objects record the
 * calls of single epoxy functions, while glIsEnabled, glGetInteger and pixels read back show the
 * real state. The fixture creates the OpenGL context, then a TRenderContext, and makes that
 * current through the global RenderContext. A test that points this global at another context has
 * to point it back before it uses Render again.
 */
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
  // Render goes first, so that it is destroyed while the OpenGL context still exists. Both
  // pointers are null here if SetUp skipped the test.
  void TearDown() override {
    Render.reset();
    Context.reset();
  }
  std::unique_ptr<TGLTestContext> Context;
  std::unique_ptr<TRenderContext> Render;
};

TEST_F(OstrelRenderContext, SettersCallOpenGLOnlyForChanges) {
  TGLSpy<epoxy_glLineWidth> lineWidth;
  // A new render context already holds a line width of 1, so this call has nothing to pass on.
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
  // Four Clear calls give one glClearColor: the depth clear needs no color, the third call repeats
  // the color of the second, and the empty set does nothing. That is also why glClear is called
  // three times and not four.
  EXPECT_EQ(clearColor.Count(), 1u);
  ASSERT_EQ(clear.Count(), 3u);
  EXPECT_EQ(std::get<0>(clear.Calls()[0]), GLbitfield(GL_DEPTH_BUFFER_BIT));
  EXPECT_EQ(std::get<0>(clear.Calls()[1]), GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));

  TGLSpy<epoxy_glDepthRange> depthRange;
  TGLSpy<epoxy_glColorMask> colorMask;
  TGLSpy<epoxy_glDepthMask> depthMask;
  TGLSpy<epoxy_glFrontFace> frontFace;
  // These values are the initial state of OpenGL, and a new render context starts with the same
  // ones, so none of the spied functions may be called.
  Render->SetDepthRange(TDepthRange::drFull);
  Render->SetColorMask(AllColorChannels);
  Render->SetDepthBufferUpdate(true);
  Render->SetFrontFaceCcw(true);
  Render->SetCullFace(false);
  Render->SetPointSize(1.0f);
  EXPECT_EQ(depthRange.Count() + colorMask.Count() + depthMask.Count() + frontFace.Count(), 0u);
  Render->SetDepthRange(TDepthRange::drFar);
  // Bit 0 stands for red and bit 2 for blue, as the arguments of glColorMask checked below show:
  // true, false, true, false.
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
  // Creating a render context does not make it current; the global still points to Render.
  TRenderContext other;
  other.SetLineWidth(3.0f);
  // Repeats the value on purpose: the warning comes even when there is no change to pass to
  // OpenGL.
  other.SetLineWidth(3.0f);
  EXPECT_EQ(log.WarningCount("RenderContext: Do not access TRenderContext properties and methods when "
                             "this context is not the \"current\" one."),
            2);
  Render->SetLineWidth(3.0f);
  // Still the two warnings from before, since Render is the current context and adds none.
  EXPECT_EQ(log.Warnings.size(), 2u);
}

TEST_F(OstrelRenderContext, ScissorsIntersect) {
  TGLSpy<epoxy_glScissor> scissor;
  TScissor a, b;
  // Rectangles are left, bottom, width and height. The first covers 0 to 99 and the second 50 to
  // 149 on both axes, so 50 by 50 pixels from (50, 50) remain.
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
  // The rectangle is calculated again from the scissors that are left, so the full 100 by 100 of
  // the second one returns.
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
  // True together with an empty rectangle means that everything is clipped. False would mean that
  // nothing is, so callers must check the result before they use the rectangle.
  ASSERT_TRUE(Render->FinalScissor(r));
  EXPECT_TRUE(r.IsEmpty());
  Render->Clear({TClearBuffer::cbColor}, Vector4(1, 1, 1, 1));
  // The buffer was cleared to black while no scissor was active. Each of these pixels lies in just
  // one of the two rectangles, so white here would mean that one scissor was applied without the
  // other.
  EXPECT_EQ(Context->Pixel(5, 5).Data[0], 0);
  EXPECT_EQ(Context->Pixel(25, 25).Data[0], 0);
  // The own scissor takes part too, and freeing an enabled scissor removes it.
  {
    // Destroyed while still enabled. If it stayed in the list, the result checked below would be
    // cut from 3 by 4 to 3 by 3, because its top edge is at 5 and that of the own scissor at 6.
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
  // The scissor has to leave the context in which it was enabled, not the one that is current now.
  // Otherwise Render would go on clipping with it.
  s.SetEnabled(false);
  RenderContext = Render.get();
  TRectangle r;
  EXPECT_FALSE(Render->FinalScissor(r));
  // A context freed with an enabled scissor leaves it disabled, not dangling.
  auto temporary = std::make_unique<TRenderContext>();
  RenderContext = temporary.get();
  s.SetEnabled(true);
  // Destroying a context also clears the global if it points to that context, as the check for
  // null below shows.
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
  // The delta is added to the position only, and the size goes through unchanged.
  EXPECT_EQ(viewport.Calls().back(), std::make_tuple(GLint(10), GLint(20), GLsizei(800), GLsizei(600)));
  const size_t calls = viewport.Count();
  Render->SetViewport(Rectangle(0, 0, 800, 600));
  Render->SetViewportDelta(TVector2Integer(10, 20));
  // Neither call changes the viewport or the delta, so nothing reaches OpenGL.
  EXPECT_EQ(viewport.Count(), calls);

  TLogCapture log;
  const TVector2Integer max = GLFeatures->MaxViewportDimensions;
  Render->SetViewport(Rectangle(0, 0, uint32_t(max[0]) + 1, 10));
  Render->SetViewport(Rectangle(0, 0, 10, uint32_t(max[1]) + 5));
  // The first viewport is too wide and the second too high, but they share one warning: it names
  // the first, and the second stays silent.
  EXPECT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(log.WarningCount(Format(": Setting viewport TRectangle: 0x0 %dx10, with has dimensions larger "
                                    "than maximum allowed %d %d. (Further warnings of the same type will "
                                    "not be shown.)",
                                    max[0] + 1, max[0], max[1])),
            1);
  // The property returns the size that was asked for, even though OpenGL clamps larger viewports
  // to its maximum without an error.
  EXPECT_EQ(Render->Viewport(), Rectangle(0, 0, 10, uint32_t(max[1]) + 5));
  glGetError();
}

TEST_F(OstrelRenderContext, ProjectionAndProgram) {
  TGLSpy<epoxy_glLoadMatrixf> load;
  const TMatrix4 m = SetOrthoProjection(FloatRectangle(0, 0, 64, 32));
  EXPECT_EQ(m.Data[0][0], 2.0f / 64);
  EXPECT_EQ(Render->ProjectionMatrix().Data[1][1], 2.0f / 32);
  // The matrix is kept in the render context in either case, but loaded into OpenGL only for the
  // fixed-function pipeline.
  EXPECT_EQ(load.Count(), GLFeatures->EnableFixedFunction ? 1u : 0u);
  const size_t loads = load.Count();
  // Forces the fixed-function path, so that the next projection has to be loaded whatever the
  // context offers.
  GLFeatures->EnableFixedFunction = true;
  TGLSpy<epoxy_glMatrixMode> mode;
  SetPerspectiveProjection(90, 1, 1, 10);
  EXPECT_EQ(load.Count(), loads + 1);
  ASSERT_EQ(mode.Count(), 2u);
  EXPECT_EQ(mode.Calls()[0], std::make_tuple(GLenum(GL_PROJECTION)));
  // The mode goes back to GL_MODELVIEW after loading; otherwise later matrix calls would change
  // the projection.
  EXPECT_EQ(mode.Calls()[1], std::make_tuple(GLenum(GL_MODELVIEW)));
  EXPECT_NEAR(Render->ProjectionMatrix().Data[0][0], 1.0f, 1e-6f);

  // Ends only the rest of the test; the projection checks above have run by now.
  if (GLFeatures->ShadersSupport != TGLSupport::gsStandard) GTEST_SKIP() << "no GLSL";
  TGLSpy<epoxy_glUseProgram> use;
  auto program = std::make_unique<TGLSLProgram>();
  // Called twice with the same program, which must give a single glUseProgram.
  Render->SetCurrentProgram(program.get());
  Render->SetCurrentProgram(program.get());
  ASSERT_EQ(use.Count(), 1u);
  EXPECT_EQ(use.Calls()[0], std::make_tuple(GLuint(program->ProgramId())));
  // Freeing the current program switches programs off.
  program.reset();
  EXPECT_EQ(Render->CurrentProgram(), nullptr);
  ASSERT_EQ(use.Count(), 2u);
  EXPECT_EQ(use.Calls()[1], std::make_tuple(GLuint(0)));
  // Freeing the program has already made null the current one, so this is no change and the count
  // stays at 2.
  Render->SetCurrentProgram(nullptr);
  EXPECT_EQ(use.Count(), 2u);
  glGetError();  // the unlinked program could not be used
}

// ---------------------------------------------------------------------------------------------
// Drawing state kept between draws

GLint AttribArrayEnabled(GLuint location) {
  // The start value -1 equals neither GL_TRUE nor GL_FALSE. OpenGL leaves the variable untouched
  // when the query fails, so a failure cannot pass for an answer.
  GLint enabled = -1;
  glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  return enabled;
}

TEST_F(OstrelRenderContext, DrawStateCallsOpenGLOnlyForChanges) {
  if (!GLFeatures->Version_2_0 || !GLFeatures->VertexBufferObjects) GTEST_SKIP() << "needs OpenGL 2.0";
  TDrawState& state = Render->DrawState();
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  TGLSpy<epoxy_glEnable> enables;
  TGLSpy<epoxy_glDisable> disables;
  TGLSpy<epoxy_glBlendFunc> blend;
  TGLSpy<epoxy_glBindBuffer> binds;
  TGLSpy<epoxy_glEnableVertexAttribArray> arraysOn;
  TGLSpy<epoxy_glDisableVertexAttribArray> arraysOff;
  TGLSpy<epoxy_glVertexAttribPointer> pointers;
  // The second pass repeats the first with equal values, so the counts below must be those of a
  // single pass.
  for (int i = 0; i < 2; ++i) {
    state.SetBlending(true);
    state.SetBlendFunction(GL_ONE, GL_ONE);
    state.BindArrayBuffer(buffers[0]);
    // Bit n of the mask stands for attribute location n, so 0b101 enables locations 0 and 2 and
    // wants the others off.
    state.SetVertexAttribArrays(0b101);
    state.VertexAttribPointer(2, buffers[0], 2, GL_FLOAT, false, 8, 0);
  }
  EXPECT_EQ(enables.Count(), 1u);
  EXPECT_EQ(blend.Count(), 1u);
  EXPECT_EQ(binds.Count(), 1u);
  EXPECT_EQ(arraysOn.Count(), 2u);
  // The other locations were not known: they were disabled once.
  EXPECT_EQ(arraysOff.Count(), static_cast<size_t>(glGetInteger(GL_MAX_VERTEX_ATTRIBS)) - 2);
  EXPECT_EQ(pointers.Count(), 1u);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(AttribArrayEnabled(0), GL_TRUE);
  EXPECT_EQ(AttribArrayEnabled(1), GL_FALSE);

  // Forgets the calls made so far, so that only the step from mask 0b101 to 0b001 is counted. It
  // changes location 2 alone.
  arraysOff.Clear();
  state.SetBlending(false);
  state.SetVertexAttribArrays(0b001);
  EXPECT_EQ(disables.Count(), 1u);
  ASSERT_EQ(arraysOff.Count(), 1u);
  EXPECT_EQ(arraysOff.Calls()[0], std::make_tuple(GLuint(2)));
  // A pointer into another buffer binds it first.
  state.VertexAttribPointer(2, buffers[1], 2, GL_FLOAT, false, 8, 0);
  // Same buffer, but a new stride and offset: the pointer has to be set again, while the binding
  // can stay.
  state.VertexAttribPointer(2, buffers[1], 2, GL_FLOAT, false, 16, 8);
  EXPECT_EQ(binds.Count(), 2u);
  EXPECT_EQ(pointers.Count(), 3u);
  // glVertexAttribPointer takes its buffer from this binding, so a skipped bind would make the
  // attribute read from the wrong buffer.
  EXPECT_EQ(glGetInteger(GL_ARRAY_BUFFER_BINDING), GLint(buffers[1]));
  glDeleteBuffers(2, buffers);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A draw state never trusts what it knew once OpenGL state changed elsewhere: another
// surface's state, the engine's utilities, a freed buffer or an attribute array enabled
// through a program.
TEST_F(OstrelRenderContext, DrawStateStaysTruthful) {
  if (!GLFeatures->Version_2_0 || !GLFeatures->VertexBufferObjects) GTEST_SKIP() << "needs OpenGL 2.0";
  TDrawState& state = Render->DrawState();
  state.SetBlending(true);
  TRenderContext other;
  RenderContext = &other;
  // Switches blending off in OpenGL while the draw state of Render last set it to on. The repeated
  // SetBlending(true) below must therefore not be skipped as unchanged.
  other.DrawState().SetBlending(false);
  RenderContext = Render.get();
  state.SetBlending(true);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));

  state.SetBlendFunction(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Changes the blend function without going through the draw state. If the next call trusted its
  // memory, GL_ONE would stay in effect.
  GLBlendFunction(TBlendingSourceFactor::bsOne, TBlendingDestinationFactor::bdOne);
  state.SetBlendFunction(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(glGetInteger(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
  // The same situation for a switch: blending goes off through a utility function, and the draw
  // state has to notice.
  GLSetEnabled(GL_BLEND, false);
  state.SetBlending(true);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));

  // The name of a freed buffer comes back for the next one, which is not bound.
  uint32_t buffer = 0;
  glGenBuffers(1, &buffer);
  state.BindArrayBuffer(buffer);
  const uint32_t name = buffer;
  GLFreeBuffer(buffer);
  glGenBuffers(1, &buffer);
  // OpenGL is free to give out another name, so the check applies only when the old one comes
  // back. Deleting a bound buffer resets the binding to 0, so comparing names alone would wrongly
  // find this buffer bound.
  if (buffer == name) {
    state.BindArrayBuffer(buffer);
    EXPECT_EQ(glGetInteger(GL_ARRAY_BUFFER_BINDING), GLint(buffer));
  }
  glDeleteBuffers(1, &buffer);

  auto program = std::make_unique<TGLSLProgram>();
  program->AttachVertexShader("attribute vec2 a; void main(void) { gl_Position = vec4(a, 0.0, 1.0); }");
  program->AttachFragmentShader("void main(void) { gl_FragColor = vec4(1.0); }");
  program->Link();
  TGLSLAttribute a = program->Attribute("a");
  const auto location = static_cast<GLuint>(a.Location);
  // Sets every array to off, so that the same mask after EnableArrayVec2 looks like no change. It
  // must still switch off the array which the program has enabled in between.
  state.SetVertexAttribArrays(0);
  a.EnableArrayVec2(8, 0);
  state.SetVertexAttribArrays(0);
  EXPECT_EQ(AttribArrayEnabled(location), GL_FALSE);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelRenderContext, ResetDrawStatePutsTheDefaultsBack) {
  if (!GLFeatures->Version_2_0 || !GLFeatures->VertexBufferObjects) GTEST_SKIP() << "needs OpenGL 2.0";
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  // Some by the draw state, some behind its back.
  TDrawState& state = Render->DrawState();
  state.SetBlending(true);
  state.BindArrayBuffer(buffers[0]);
  state.SetVertexAttribArrays(0b11);
  // This call and the next three go directly to OpenGL. ResetDrawState can only undo them if it
  // sets the defaults without asking what the draw state remembers.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glEnableVertexAttribArray(3);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_ALPHA_TEST);
  auto program = std::make_unique<TGLSLProgram>();
  program->AttachVertexShader("void main(void) { gl_Position = vec4(0.0); }");
  program->AttachFragmentShader("void main(void) { gl_FragColor = vec4(1.0); }");
  program->Link();
  Render->SetCurrentProgram(program.get());

  Render->ResetDrawState();
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  EXPECT_EQ(glGetInteger(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(glGetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
  // Locations 0 and 1 come from the mask 0b11, location 3 from the direct call.
  for (GLuint l : {0u, 1u, 3u}) EXPECT_EQ(AttribArrayEnabled(l), GL_FALSE) << l;
  EXPECT_EQ(glGetInteger(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(Render->CurrentProgram(), nullptr);
  // Everything is known again: setting the defaults calls nothing.
  TGLSpy<epoxy_glDisable> disables;
  TGLSpy<epoxy_glBindBuffer> binds;
  TGLSpy<epoxy_glUseProgram> programs;
  state.SetBlending(false);
  state.BindArrayBuffer(0);
  state.SetVertexAttribArrays(0);
  Render->SetCurrentProgram(nullptr);
  EXPECT_EQ(disables.Count() + binds.Count() + programs.Count(), 0u);
  // And the program is made current again after another state set OpenGL state.
  Render->SetCurrentProgram(program.get());
  TRenderContext other;
  RenderContext = &other;
  other.SetCurrentProgram(nullptr);
  RenderContext = Render.get();
  // Render itself last set this same program, so a comparison with its own memory would skip the
  // call. The use of the other context in between has to make that memory invalid.
  Render->SetCurrentProgram(program.get());
  EXPECT_EQ(glGetInteger(GL_CURRENT_PROGRAM), GLint(program->ProgramId()));
  glDeleteBuffers(2, buffers);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace ostrel
