/*
 * Checks how the fields of a ComposedShader node drive the uniforms of a linked OpenGL program.
 * The fixture loads a scene with such a node, and Build turns its parts into a TX3DShaderProgram
 * through TShader. The test reads uniforms and pixels back, then sends new field values and
 * expects the same program to follow without being built again. At the end it destroys a program
 * before the nodes, and then the nodes before a program, since either may outlive the other.
 */
#include <epoxy/gl.h>

#include "scene/OstrelShaderPrograms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OstrelRenderTestSupport.h"
#include "scene/OstrelSceneCore.h"
#include "scene/OstrelShader.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;

std::string FirstUrl(TX3DNode* part) {
  auto* p = dynamic_cast<TShaderPartNode*>(part);
  return p && p->FdUrl->Count() > 0 ? p->FdUrl->Items()[0] : "";
}

std::string Rgb(const TVector4Byte& p) {
  return std::to_string(p.Data[0]) + " " + std::to_string(p.Data[1]) + " " + std::to_string(p.Data[2]);
}

class ShaderProgramsGL : public testing_scene::TSceneGLTest {
protected:
  void SetUp() override {
    TSceneGLTest::SetUp();
    // A skip in the base SetUp does not end this one, so it has to return by itself before
    // building anything.
    if (IsSkipped()) return;
    ShaderPartContentsHook = FirstUrl;
    // The three weights add up to 1, so the fragment colour is tint itself: 1 0 0 is drawn as 255
    // 0 0.
    const std::string text =
        "Shape { appearance DEF A Appearance { shaders DEF S ComposedShader {\n"
        "  inputOutput SFColor tint 1 0 0\n"
        "  inputOutput MFFloat weights [0.25 0.5 0.25]\n"
        "  inputOutput SFString label \"x\"\n"
        "  inputOutput SFVec3f unused 1 2 3\n"
        "  initializeOnly SFNode picture NULL\n"
        "  parts [\n"
        "    ShaderPart { type \"VERTEX\" url \"uniform mat4 ostrel_ModelViewMatrix; uniform mat4 ostrel_ProjectionMatrix;"
        " attribute vec4 ostrel_Vertex;"
        " void main(void) { gl_Position = ostrel_ProjectionMatrix * ostrel_ModelViewMatrix * ostrel_Vertex; }\" }\n"
        "    ShaderPart { type \"FRAGMENT\" url \"uniform vec3 tint; uniform float weights[3];"
        " void main(void) { gl_FragColor = vec4(tint * (weights[0] + weights[1] + weights[2]), 1.0); }\" }\n"
        "  ] } } }\n";
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    Scene->Load(testing_scene::ClassicX3D(text).release(), true);
    Scene->SetProcessEvents(true);
    Shader = static_cast<TComposedShaderNode*>(
        Scene->RootNode()->TryFindNodeByName(TComposedShaderNode::StaticClass(), "S", false));
  }
  void TearDown() override {
    Scene.reset();
    ShaderPartContentsHook = nullptr;
    TSceneGLTest::TearDown();
  }
  // A program of the shader node, linked and bound to its fields.
  std::unique_ptr<TX3DShaderProgram> Build() {
    // Local to the build: the linked program goes on working after the TShader that made it is
    // gone.
    TShader shader;
    shader.Initialize(true);
    TX3DNode* chosen = nullptr;
    auto program = std::make_unique<TX3DShaderProgram>();
    auto* appearance = static_cast<TAppearanceNode*>(
        Scene->RootNode()->TryFindNodeByName(TAppearanceNode::StaticClass(), "A", false));
    EXPECT_TRUE(shader.EnableCustomShaderCode(appearance->FdShaders, chosen));
    shader.BuildAndLinkProgram(*program, "S");
    return program;
  }
  TVector4 UniformValue(TX3DShaderProgram& program, const char* name) {
    // glGetUniformfv writes only as many floats as the uniform has components. A vec3 of 1 0 0
    // therefore reads back as (1, 0, 0, 0), and a float leaves the last three at zero.
    TVector4 v(0, 0, 0, 0);
    const GLint location = glGetUniformLocation(program.ProgramId(), name);
    EXPECT_GE(location, 0) << name;
    if (location >= 0) glGetUniformfv(program.ProgramId(), location, v.Data);
    return v;
  }

  scene_tests::TSceneModules Modules;
  std::unique_ptr<TOstrelSceneCore> Scene;
  TComposedShaderNode* Shader = nullptr;
};

TEST_F(ShaderProgramsGL, FieldsBecomeUniformsThatFollowTheirEvents) {
  ASSERT_NE(Shader, nullptr);
  auto* tint = static_cast<TSFColor*>(Shader->FieldOrEvent("tint"));
  auto* unused = static_cast<TSFVec3f*>(Shader->FieldOrEvent("unused"));
  std::unique_ptr<TX3DShaderProgram> program;
  {
    TLogCapture log;
    program = Build();
    // The string has no uniform type; the vector has no uniform in the code: one warning
    // each, at binding.
    EXPECT_EQ(log.WarningCount("VRML/X3D: Setting uniform GLSL variable from X3D field type \"SFString\" not supported"), 1);
    EXPECT_EQ(log.WarningCount("VRML/X3D: Uniform variable \"unused\" not found"), 1);
    EXPECT_EQ(log.Warnings.size(), 2u);
  }
  ASSERT_EQ(program->UniformsTextures.size(), 1u) << "the SFNode field";
  EXPECT_EQ(program->UniformsTextures[0]->Name(), "picture");
  EXPECT_EQ(program->EventsObserved.size(), 3u) << "tint, weights, label; not the uniform that is missing";
  EXPECT_TRUE(TVector4::PerfectlyEquals(UniformValue(*program, "tint"), TVector4(1, 0, 0, 0)));
  EXPECT_FLOAT_EQ(UniformValue(*program, "weights[1]").Data[0], 0.5f);
  EXPECT_FLOAT_EQ(UniformValue(*program, "weights[2]").Data[0], 0.25f);
  DrawFullScreenQuad(*program);
  EXPECT_EQ(Rgb(CenterPixel()), "255 0 0");
  {
    TLogCapture log;
    // Sending the event is all it takes to update the uniform, which is read back before the next
    // draw.
    tint->Send(TVector3(0, 1, 0));
    unused->Send(TVector3(3, 2, 1));
    EXPECT_TRUE(log.Warnings.empty()) << "the missing uniform is not observed";
  }
  EXPECT_TRUE(TVector4::PerfectlyEquals(UniformValue(*program, "tint"), TVector4(0, 1, 0, 0)));
  DrawFullScreenQuad(*program);
  EXPECT_EQ(Rgb(CenterPixel()), "0 255 0");
  // Destroyed, the program leaves no receiver behind.
  program.reset();
  EXPECT_FALSE(tint->EventOut()->SendNeeded());
  // A program outliving the nodes it observes forgets their events.
  program = Build();
  // Destroying the scene destroys the nodes and their events. The program must have dropped them
  // by then, or its own destructor would reach for events that are gone.
  Scene.reset();
  EXPECT_TRUE(program->EventsObserved.empty());
  program.reset();
}

}  // namespace
}  // namespace ostrel
