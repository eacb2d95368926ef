/*
 * Exercises the GLSL program wrapper against a live OpenGL context: compile and link errors,
 * uniforms, attribute arrays, debug text and destruction. Static assertions settle at compile time
 * which value types the uniform setters accept. The fixture creates the GL context first and the
 * render context on top of it, and the tests watch the wrapper through spies on single GL entry
 * points and through captured log warnings. The last test stays out of the fixture because it
 * needs a context created under a version override.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelGLShaders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "OstrelGLTestContext.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel {
namespace {

using testing_gl::TGLSpy;
using testing_gl::TGLTestContext;
using testing_gl::TLogCapture;

// Both attributes feed gl_Position, so they stay active after linking. A mat4 attribute takes four
// consecutive locations, one for each column, which AttributeArrays relies on.
const char* const VertexSource =
    "attribute vec4 position;\n"
    "attribute mat4 transform;\n"
    "void main(void) { gl_Position = transform * position; }\n";
// Nothing reads the second uniform, so the linker drops it and its location is -1. The
// missing-uniform test depends on that.
const char* const FragmentSource =
    "uniform vec4 used;\n"
    "uniform float unused;\n"
    "void main(void) { gl_FragColor = used; }\n";

// SetUniform takes every value type of the setter table and any other arithmetic value (it
// converts), but no pointer: a string literal must not turn into a Boolean.
template <class V>
constexpr bool SetUniformCompiles =
    requires(TGLSLProgram& p, V&& v) { p.SetUniform("u", std::forward<V>(v)); };
// The same probe on a const uniform, so SetValue must also be callable without changing the
// uniform object.
template <class V>
constexpr bool SetValueCompiles = requires(const TGLSLUniform& u, V&& v) { u.SetValue(std::forward<V>(v)); };
// decltype of a string literal is a reference to a char array, not a pointer. The array would
// decay to a pointer and then convert implicitly to bool, so it is checked apart from const char*.
static_assert(!SetUniformCompiles<decltype("true")>);
static_assert(!SetUniformCompiles<const char*>);
static_assert(!SetUniformCompiles<char*>);
static_assert(!SetUniformCompiles<const void*>);
static_assert(!SetUniformCompiles<int*>);
static_assert(!SetUniformCompiles<std::nullptr_t>);
static_assert(!SetUniformCompiles<std::string>);
static_assert(!SetValueCompiles<decltype("true")>);
static_assert(!SetValueCompiles<const float*>);
static_assert(SetUniformCompiles<bool> && SetUniformCompiles<int32_t> && SetUniformCompiles<float>);
static_assert(SetUniformCompiles<double> && SetUniformCompiles<long double>);
static_assert(SetUniformCompiles<unsigned> && SetUniformCompiles<size_t> && SetUniformCompiles<int64_t>);
static_assert(SetUniformCompiles<int16_t> && SetUniformCompiles<uint8_t> && SetUniformCompiles<char>);
static_assert(SetUniformCompiles<const TVector3&> && SetUniformCompiles<TMatrix4> &&
              SetUniformCompiles<const TVector2List&>);
static_assert(SetValueCompiles<double> && SetValueCompiles<unsigned> && SetValueCompiles<size_t>);

class OstrelGLShaders : public ::testing::Test {
protected:
  // GTEST_SKIP returns from SetUp at once, so a skipped test leaves Render null. The feature check
  // has to follow the validity check, because it is meaningful only with a working context.
  void SetUp() override {
    Context = std::make_unique<TGLTestContext>(16, 16);
    if (!Context->Valid()) GTEST_SKIP() << "No OpenGL context: " << Context->Failure();
    if (GLFeatures->ShadersSupport != TGLSupport::gsStandard) GTEST_SKIP() << "no GLSL 2.0";
    Render = std::make_unique<TRenderContext>();
    // The global is a plain pointer to the object that Render owns.
    RenderContext = Render.get();
  }
  // Runs after a skip as well, where resetting a null pointer does nothing. The render context
  // goes before the GL context it was built on.
  void TearDown() override {
    Render.reset();
    Context.reset();
  }
  // Hands ownership to the caller, whose local pointer destroys the program at the end of the test
  // body, while the context still exists.
  std::unique_ptr<TGLSLProgram> Linked() {
    auto p = std::make_unique<TGLSLProgram>();
    p->AttachVertexShader(VertexSource);
    p->AttachFragmentShader(FragmentSource);
    // A bound location takes effect only at the next link, so this must precede Link. The matrix
    // then takes locations 5 to 8.
    glBindAttribLocation(p->ProgramId(), 5, "transform");
    p->Link();
    return p;
  }
  std::unique_ptr<TGLTestContext> Context;
  std::unique_ptr<TRenderContext> Render;
};

TEST_F(OstrelGLShaders, CompileAndLinkErrorsCarryTheInfoLog) {
  TGLSLProgram p;
  TGLSpy<epoxy_glDeleteShader> deletes;
  try {
    p.AttachVertexShader("void main(void) { this is not GLSL; }");
    ADD_FAILURE() << "no exception";
  } catch (const EGLSLShaderCompileError& e) {
    // rfind with position 0 looks only at the start, so this is a prefix test. The rest is the
    // driver's own log and differs between systems.
    EXPECT_EQ(e.Message().rfind("Vertex shader not compiled:\r\n", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("error"), std::string::npos) << e.Message();
  }
  // The failed attach leaves no id behind, so the same program can be used for the link error
  // below.
  EXPECT_TRUE(p.ShaderIds().empty());
  EXPECT_EQ(deletes.Count(), 1u) << "the failed shader object is deleted";

  // Compiles, but a function is never defined.
  p.AttachFragmentShader("void f(void);\nvoid main(void) { f(); gl_FragColor = vec4(1.0); }\n");
  try {
    p.Link();
    ADD_FAILURE() << "no exception";
  } catch (const EGLSLProgramLinkError& e) {
    EXPECT_EQ(e.Message().rfind("GLSL shader program not linked:\r\n", 0), 0u) << e.Message();
    EXPECT_GT(e.Message().size(), std::string("GLSL shader program not linked:\r\n").size());
  }

  // Geometry shaders need OpenGL 3.2 core GLSL.
  const int32_t minor = GLVersion->Minor, major = GLVersion->Major;
  // Version 3.1 is just below the required 3.2. These fields are shared, so they are put back
  // below; EXPECT_THROW records a failure without leaving the test, and the restore is still
  // reached.
  GLVersion->Major = 3;
  GLVersion->Minor = 1;
  EXPECT_THROW(
      {
        try {
          p.AttachGeometryShader("void main(void) {}");
        } catch (const EGLSLShaderCompileError& e) {
          // The message is checked here and the exception rethrown, so that EXPECT_THROW can check
          // its type too.
          EXPECT_EQ(e.Message(), "Geometry shaders not supported by your OpenGL version");
          throw;
        }
      },
      EGLSLShaderCompileError);
  GLVersion->Major = major;
  GLVersion->Minor = minor;
}

TEST_F(OstrelGLShaders, MissingUniformsByMode) {
  auto p = Linked();
  TLogCapture log;
  const std::string message =
      "Uniform variable \"unused\" not found (or not used) in the shader source code";
  // This lookup throws, yet it still caches the -1. The lookup spy is created only afterwards and
  // must stay at zero.
  try {
    p->FindUniform("unused");
    ADD_FAILURE() << "no exception";
  } catch (const EGLSLUniformNotFound& e) {
    EXPECT_EQ(e.Message(), message);
  }
  TGLSpy<epoxy_glGetUniformLocation> lookups;
  TGLSpy<epoxy_glUniform1f> sets;
  // The mode passed here applies to this one call and replaces the throwing behaviour seen above
  // with a log entry.
  EXPECT_EQ(p->FindUniform("unused", TUniformMissing::umWarning).Location, -1);
  EXPECT_EQ(log.WarningCount("GLSL: " + message), 1);
  p->UniformMissing = TUniformMissing::umIgnore;
  p->SetUniform("unused", 1.0f);
  p->SetUniform("unused", 2.0f);
  EXPECT_EQ(sets.Count(), 0u);
  EXPECT_EQ(lookups.Count(), 0u) << "the -1 was cached by the first lookup";
  EXPECT_EQ(log.Warnings.size(), 1u);
  // The final true demands an exception even though the program's own mode is to ignore missing
  // uniforms.
  EXPECT_THROW(p->SetUniform("unused", 1.0f, true), EGLSLUniformNotFound);
  TGLSLUniform::NotFound().SetValue(1.0f);
  EXPECT_EQ(sets.Count(), 0u);

  // A real uniform: set through the program, which becomes current.
  p->SetUniform("used", Vector4(0.25f, 0.5f, 0.75f, 1));
  EXPECT_EQ(Render->CurrentProgram(), p.get());
  const TGLSLUniform used = p->FindUniform("used");
  GLfloat v[4] = {};
  // Reads the value back from GL by program id; 0.5 is exact in binary, so plain equality is
  // enough.
  glGetUniformfv(p->ProgramId(), used.Location, v);
  EXPECT_EQ(v[1], 0.5f);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelGLShaders, ArithmeticValuesConvertToTheUniformType) {
  TGLSLProgram p;
  p.AttachVertexShader(VertexSource);
  // The shader reads both uniforms, so neither is optimized away and both have real locations.
  p.AttachFragmentShader(
      "uniform float f;\n"
      "uniform int i;\n"
      "void main(void) { gl_FragColor = vec4(f, float(i), 0.0, 1.0); }\n");
  p.Link();
  const GLint f = p.FindUniform("f").Location, i = p.FindUniform("i").Location;
  // Starts from -1, which no check below expects, so a read that writes nothing cannot pass.
  auto floatValue = [&] {
    GLfloat v = -1;
    glGetUniformfv(p.ProgramId(), f, &v);
    return v;
  };
  auto intValue = [&] {
    GLint v = -1;
    glGetUniformiv(p.ProgramId(), i, &v);
    return v;
  };
  p.SetUniform("f", 0.1);  // double: rounded to the nearest float
  EXPECT_EQ(floatValue(), 0.1f);
  p.SetUniform("f", 2.5L);
  EXPECT_EQ(floatValue(), 2.5f);
  p.SetUniform("i", 7u);
  EXPECT_EQ(intValue(), 7);
  p.SetUniform("i", size_t{9});
  EXPECT_EQ(intValue(), 9);
  p.SetUniform("i", int64_t{-3});
  EXPECT_EQ(intValue(), -3);
  p.SetUniform("i", true);
  EXPECT_EQ(intValue(), 1);
  // The setter's name fixes the type, so the int literal 4 arrives as 4.0.
  p.SetUniformFloat("f", 4);
  EXPECT_EQ(floatValue(), 4.0f);
  p.SetUniformInt("i", 5);
  EXPECT_EQ(intValue(), 5);
  // An integer that a 32-bit uniform cannot hold is refused, the old value stays.
  try {
    // Cut to 32 bits, 4294967296 would become 0. The 5 read back below shows that nothing was
    // written.
    p.SetUniform("i", size_t{1} << 32);
    ADD_FAILURE() << "no exception";
  } catch (const EGLSLUniformInvalid& e) {
    EXPECT_EQ(e.Message(), "Value 4294967296 does not fit the integer uniform \"i\"");
  }
  // 2147483648 fits 32 unsigned bits but is one more than the largest signed value, so it is
  // refused as well.
  EXPECT_THROW(p.SetUniform("i", uint32_t{0x80000000u}), EGLSLUniformInvalid);
  EXPECT_EQ(intValue(), 5);
  // On a missing uniform every setter does nothing, whatever the value.
  TGLSLUniform::NotFound().SetValue(size_t{1} << 40);
  // The value just passed, 2 to the power of 40, would not fit either, yet no exception came: a
  // missing location wins over the range check.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelGLShaders, AttributeArrays) {
  auto p = Linked();
  try {
    p->Attribute("missing");
    ADD_FAILURE() << "no exception";
  } catch (const EGLSLAttributeNotFound& e) {
    EXPECT_EQ(e.Message(), "Attribute variable \"missing\" not found");
  }
  TGLSpy<epoxy_glEnableVertexAttribArray> enables;
  TGLSpy<epoxy_glVertexAttribPointer> pointers;
  TGLSpy<epoxy_glDisableVertexAttribArray> disables;
  // Unlike Attribute, FindAttribute reports a missing name by location -1, and the array calls on
  // that result never reach GL.
  TGLSLAttribute missing = p->FindAttribute("missing");
  EXPECT_EQ(missing.Location, -1);
  missing.EnableArrayVec4(0, 0);
  missing.DisableArray();
  EXPECT_EQ(enables.Count() + pointers.Count() + disables.Count(), 0u);

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  // With a buffer bound, the pointer argument of glVertexAttribPointer is a byte offset into it,
  // which is why small integers are compared as pointers below.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
  TGLSLAttribute transform = p->Attribute("transform");
  ASSERT_EQ(transform.Location, 5);
  // Stride 64 is one tightly packed matrix of four 16-byte columns. Column i goes to location 5 +
  // i at offset 16 * i, so column 2 uses location 7 and offset 32.
  transform.EnableArrayMat4(64, 0);
  // An assertion that stops the test, since the loop indexes four recorded calls.
  ASSERT_EQ(pointers.Count(), 4u);
  for (GLuint i = 0; i < 4; ++i) {
    EXPECT_EQ(enables.Calls()[i], std::make_tuple(5 + i));
    EXPECT_EQ(std::get<0>(pointers.Calls()[i]), 5 + i);
    EXPECT_EQ(std::get<1>(pointers.Calls()[i]), 4);
    EXPECT_EQ(std::get<4>(pointers.Calls()[i]), 64);
    EXPECT_EQ(std::get<5>(pointers.Calls()[i]), reinterpret_cast<const void*>(uintptr_t(16 * i)));
  }
  transform.DisableArray();
  ASSERT_EQ(disables.Count(), 4u);
  for (GLuint i = 0; i < 4; ++i) EXPECT_EQ(disables.Calls()[i], std::make_tuple(5 + i));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelGLShaders, DebugInfo) {
  auto p = Linked();
  const std::string info = p->DebugInfo();
  EXPECT_EQ(info.rfind("GLSL program support: Standard\r\nActive uniforms:\r\n", 0), 0u) << info;
  EXPECT_NE(info.find("  Name: used, type: FLOAT_VEC4, size: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("  Name: transform, type: FLOAT_MAT4, size: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Shader number 1 (OpenGL id "), std::string::npos) << info;
  EXPECT_TRUE(EndsStr("Program detected as running in hardware: True", info)) << info;
  EXPECT_EQ(GLSLTypeName(GL_SAMPLER_2D), "SAMPLER_2D");
  EXPECT_EQ(GLSLTypeName(12345), "Unrecognized uniform type \"12345\"");

  {
    // An info log of just the terminator.
    TGLSpy<epoxy_glGetProgramiv> spy;
    // The hook overwrites the length after the real query has answered. It lasts only as long as
    // the spy, so each case has its own block.
    spy.SetAfter([](GLuint, GLenum name, GLint* value) {
      if (name == GL_INFO_LOG_LENGTH) *value = 1;
    });
    EXPECT_EQ(p->ProgramInfoLog(), "\r\n");
  }
  {
    // A context that rejects the count query still gives a text.
    TGLSpy<epoxy_glGetProgramiv> spy;
    // 0xFFFF is no valid capability, so glEnable raises a GL error right after the count query, as
    // if the query itself had failed.
    spy.SetAfter([](GLuint, GLenum name, GLint*) {
      if (name == GL_ACTIVE_UNIFORMS) glEnable(0xFFFF);
    });
    EXPECT_NE(p->DebugInfo().find("Active uniforms:\r\n  Cannot get variables count (probably buggy "
                                  "fglrx (Radeon closed-source drivers) or Mesa)\r\nActive attribs:"),
              std::string::npos);
  }
  {
    TGLSpy<epoxy_glGetProgramiv> spy;
    spy.SetAfter([](GLuint, GLenum name, GLint*) {
      if (name == GL_ACTIVE_ATTRIBUTES) glLineWidth(-1);  // GL_INVALID_VALUE
    });
    // Called directly, the query throws instead of writing a text. 1281 is GL_INVALID_VALUE in
    // decimal.
    try {
      p->GetActiveAttribs();
      ADD_FAILURE() << "no exception";
    } catch (const EOpenGLError& e) {
      EXPECT_EQ(e.ErrorCode(), GLenum(GL_INVALID_VALUE));
      EXPECT_EQ(e.Message().rfind("GetActiveAttribs\r\nOpenGL error (1281): ", 0), 0u);
    }
  }

  TLogCapture log;
  // The report is logged during linking, so the global flag is needed only around this call. The
  // returned program is dropped at once.
  ShaderLogging = true;
  Linked();
  ShaderLogging = false;
  EXPECT_EQ(log.Count("GLSL program successfully linked. Information:"), 1);
}

TEST_F(OstrelGLShaders, DestroyDeletesEverything) {
  auto p = Linked();
  // The spies start after linking, so they count only what the destructor does: one detach and one
  // delete for each of the two shaders.
  TGLSpy<epoxy_glDetachShader> detaches;
  TGLSpy<epoxy_glDeleteShader> shaders;
  TGLSpy<epoxy_glDeleteProgram> programs;
  p.reset();
  EXPECT_EQ(detaches.Count(), 2u);
  EXPECT_EQ(shaders.Count(), 2u);
  EXPECT_EQ(programs.Count(), 1u);
}

// The ARB shader-object path of an OpenGL 1.4 context, and a context without GLSL.
TEST(OstrelGLShadersOld, ExtensionPathAndNoGLSL) {
  // The override must be in place before the context is created, and is cleared right after so
  // that it does not affect later ones.
  testing_gl::SetMesaOverrides("1.4", nullptr);
  auto context = std::make_unique<TGLTestContext>(16, 16);
  testing_gl::SetMesaOverrides(nullptr, nullptr);
  OSTREL_REQUIRE_GL(*context);
  if (GLVersion->Major != 1) GTEST_SKIP() << "the version override did not apply (Mesa reads it once a "
                                           "process; ctest runs each case alone)";
  ASSERT_EQ(GLFeatures->ShadersSupport, TGLSupport::gsExtension);
  {
    // The block destroys the program before the support level is overwritten below.
    TGLSpy<epoxy_glCreateProgramObjectARB> create;
    TGLSLProgram p;
    EXPECT_EQ(create.Count(), 1u);
    EXPECT_EQ(p.Support(), TGLSupport::gsExtension);
    p.AttachVertexShader(VertexSource);
    p.AttachFragmentShader(FragmentSource);
    p.Link();
    TGLSpy<epoxy_glUniform4fvARB> set;
    p.SetUniform("used", Vector4(1, 0, 0, 1));
    EXPECT_EQ(set.Count(), 1u);
    // No location was bound here, so the linker chooses it and only its existence can be checked.
    EXPECT_GE(p.FindAttribute("position").Location, 0);
    EXPECT_EQ(p.DebugInfo().rfind("GLSL program support: Extension\r\n", 0), 0u);
    EXPECT_THROW(p.AttachVertexShader("garbage"), EGLSLShaderCompileError);
  }
  // Overwriting the detected level on the same context is enough to make the constructor refuse.
  GLFeatures->ShadersSupport = TGLSupport::gsNone;
  try {
    TGLSLProgram p;
    ADD_FAILURE() << "no exception";
  } catch (const EGLSLError& e) {
    // The catch clause would also accept a derived class, so the class name is compared to pin the
    // exact type.
    EXPECT_STREQ(e.ClassName(), "EGLSLError");
    EXPECT_EQ(e.Message(), "Cannot create GLSL shader program");
  }
}

}  // namespace
}  // namespace ostrel
