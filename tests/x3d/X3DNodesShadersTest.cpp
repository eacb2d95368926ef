// The shader nodes as the readers and writers see them: the uniform variables that
// ComposedShader, PackagedShader and ShaderProgram declare in their bodies, routes to them,
// and inline source as the XML text content of ShaderPart and ShaderProgram; in both
// encodings, written back and read again. The source of a ShaderPart, inline or from a URL.
#include <gtest/gtest.h>

#include <string>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesShaders = xt::TNodeClassesTest;

// Has line breaks, which mark a url item as inline source instead of an address, and the
// characters <&>, which XML would take as markup outside a CDATA section. The scene texts below
// repeat it literally, so a change here must be made in them too.
const char* const FragmentSource = "void main() {\n  gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); // <&>\n}\n";

// The two texts describe the same graph, and one check function serves both. Whatever is added to
// one encoding has to be added to the other.
const xt::TSceneInBothEncodings Scenes[] = {
    {"declared uniforms of every shader node, routes to them, inline sources",
     R"(#X3D V3.3 utf8
PROFILE Full
DEF T TimeSensor { }
DEF CI ColorInterpolator { }
Shape {
  appearance Appearance {
    shaders [
      DEF CS ComposedShader {
        language "GLSL"
        initializeOnly SFFloat brightness 0.5
        inputOutput SFColor tint 1 0 0
        inputOnly SFFloat set_level
        initializeOnly SFNode tex ImageTexture { url "a.png" }
        parts ShaderPart {
          url "void main() {
  gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); // <&>
}
"
          type "FRAGMENT"
        }
      }
      DEF PS PackagedShader {
        url "x.fx"
        initializeOnly SFVec3f dir 0 1 0
      }
      ProgramShader {
        programs DEF SP ShaderProgram {
          url "void main() {
  gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); // <&>
}
"
          type "FRAGMENT"
          inputOutput SFFloat k 2
        }
      }
    ]
  }
  geometry Box { }
}
ROUTE T.fraction_changed TO CS.set_level
ROUTE CI.value_changed TO CS.set_tint
)",
     R"(<X3D profile="Full" version="3.3"><Scene>
<TimeSensor DEF="T"/>
<ColorInterpolator DEF="CI"/>
<Shape>
  <Appearance>
    <ComposedShader DEF="CS" language="GLSL">
      <field accessType="initializeOnly" type="SFFloat" name="brightness" value="0.5"/>
      <field accessType="inputOutput" type="SFColor" name="tint" value="1 0 0"/>
      <field accessType="inputOnly" type="SFFloat" name="set_level"/>
      <field accessType="initializeOnly" type="SFNode" name="tex"><ImageTexture url='"a.png"'/></field>
      <ShaderPart type="FRAGMENT"><![CDATA[void main() {
  gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); // <&>
}
]]></ShaderPart>
    </ComposedShader>
    <PackagedShader DEF="PS" url='"x.fx"'>
      <field accessType="initializeOnly" type="SFVec3f" name="dir" value="0 1 0"/>
    </PackagedShader>
    <ProgramShader>
      <ShaderProgram DEF="SP" type="FRAGMENT">
        <field accessType="inputOutput" type="SFFloat" name="k" value="2"/>
<![CDATA[void main() {
  gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); // <&>
}
]]></ShaderProgram>
    </ProgramShader>
  </Appearance>
  <Box/>
</Shape>
<ROUTE fromNode="T" fromField="fraction_changed" toNode="CS" toField="set_level"/>
<ROUTE fromNode="CI" fromField="value_changed" toNode="CS" toField="set_tint"/>
</Scene></X3D>
)",
     [](TX3DRootNode& root) {
       auto* composed = xt::FindNamed<TComposedShaderNode>(&root, "CS");
       auto* packaged = xt::FindNamed<TPackagedShaderNode>(&root, "PS");
       auto* program = xt::FindNamed<TShaderProgramNode>(&root, "SP");
       // The named lookups can come back null, and the lines below dereference the results without
       // asking again.
       ASSERT_TRUE(composed && packaged && program);
       // brightness, tint, set_level and tex; an input without a value counts as a declaration
       // like the rest.
       EXPECT_EQ(composed->InterfaceDeclarations()->Count(), 4);
       // The lookup by name gives a general type, so the cast must name the type declared in the
       // scene text; static_cast would not notice a difference.
       EXPECT_EQ(static_cast<TSFFloat*>(composed->FieldOrEvent("brightness"))->Value(), 0.5f);
       EXPECT_TRUE(static_cast<TSFNode*>(composed->FieldOrEvent("tex"))->Value());
       EXPECT_TRUE(TVector3::PerfectlyEquals(static_cast<TSFVec3f*>(packaged->FieldOrEvent("dir"))->Value(), {0, 1, 0}));
       EXPECT_EQ(static_cast<TSFFloat*>(program->FieldOrEvent("k"))->Value(), 2);
       ASSERT_EQ(composed->FdParts->Count(), 1);
       auto* part = static_cast<TShaderPartNode*>(composed->FdParts->Items(0));
       ASSERT_EQ(part->FdUrl->Count(), 1);
       // An exact comparison, final line break included: reading, writing and reading again must
       // neither trim the source nor change its characters.
       EXPECT_EQ(part->FdUrl->Items()[0], FragmentSource);
       ASSERT_EQ(program->FdUrl->Count(), 1);
       // In the XML text a field element and a line break come before this CDATA section; that
       // white space must not become part of the source.
       EXPECT_EQ(program->FdUrl->Items()[0], FragmentSource);
       ASSERT_EQ(root.RoutesCount(), 2);
       EXPECT_EQ(root.Routes(0)->DestinationEvent(), composed->FieldOrEvent("set_level"));
       // set_tint is not declared by name: it is the input side of the inputOutput field tint, so
       // it is found as an event and not by FieldOrEvent.
       EXPECT_EQ(root.Routes(1)->DestinationEvent(), composed->AnyEvent("set_tint"));
     }},
};

TEST_F(X3DNodesShaders, DeclarationsReadAndWrittenInBothEncodings) {
  for (const xt::TSceneInBothEncodings& scene : Scenes) xt::ExpectSceneInBothEncodings(scene);
}

TEST_F(X3DNodesShaders, WhichNodesDeclareAndTakeText) {
  // ShaderPart declares nothing; a ProgramShader takes no text.
  for (const char* type : {"ComposedShader", "PackagedShader", "ShaderProgram"}) {
    NodeOwner<TX3DNode> node = TX3DNode::Create(*NodesManager().X3DTypeToClass(type, {3, 3}));
    // The three may declare fields of whatever access type, unlike ShaderPart, whose field is
    // refused with a warning below.
    EXPECT_EQ(node->HasInterfaceDeclarations(), AllAccessTypes) << type;
  }
  xt::TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = xt::LoadXmlText(
      R"(<X3D profile="Full" version="3.3"><Scene><Shape><Appearance>
<ProgramShader><![CDATA[text]]></ProgramShader>
<ComposedShader><ShaderPart><field accessType="initializeOnly" type="SFFloat" name="x"/></ShaderPart></ComposedShader>
</Appearance></Shape></Scene></X3D>)");
  // Compared as a whole list, which also fixes the order: the ProgramShader comes first in the
  // text and so warns first. Neither problem stops the loading.
  std::vector<std::string> messages;
  for (const xt::TWarning& w : warnings.Warnings) messages.push_back(w.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "X3D node ProgramShader doesn't allow CDATA section, but it's specified",
                          "X3D XML: specified <field> inside node, but this node doesn't allow interface "
                          "declaration with such accessType",
                      }));
}

TEST_F(X3DNodesShaders, ShaderPartSourceInlineOrFromAUrl) {
  InitializeOstrelDownload();
  xt::TTempDir dir;
  // Only the folder of this name matters: no scene.x3dv is written, but relative urls such as
  // part.txt are resolved against it.
  const std::string base = FileNameToUrl(dir.Name + "scene.x3dv");
  for (const char* name : {"part.txt", "part.css", "part.glsl"}) dir.File(name, "// from the file\n");
  const struct {
    std::vector<std::string> Url;
    std::string Contents;
    // Compared by their beginnings, because the load errors go on with a full URL and a reason.
    std::vector<std::string> Warnings;  // their beginnings
  } cases[] = {
      {{std::string(FragmentSource)}, FragmentSource, {}},
      {{"void main() {}\r"}, "void main() {}\r", {}},  // a lone CR is a line break too
      {{"part.txt"}, "// from the file\n", {}},      // one line: a URL relative to the model
      {{"missing.glsl", "part.txt"}, "// from the file\n", {"Error "}},
      {{"", "part.txt"}, "// from the file\n", {"Empty URL ignored"}},
      {{FileNameToUrl(dir.Name + "part.txt")}, "// from the file\n", {}},
      {{"missing.glsl"}, "", {"Error "}},
      {{}, "", {}},
      // Read whatever its type says, with a warning.
      {{"part.css"}, "// from the file\n", {"MIME type \"text/css\" not recognized as shader source. Using anyway."}},
      {{"part.glsl"}, "// from the file\n", {}},
  };
  for (const auto& c : cases) {
    NodeOwner<TShaderPartNode> part = TX3DNode::Create<TShaderPartNode>({}, base);
    for (const std::string& item : c.Url) part->FdUrl->Items().Add(item);
    // Has to exist before Contents is called, since the source is loaded, and complained about,
    // inside that call. Items are tried in order: for missing.glsl, part.txt the first gives a
    // warning and the second the text.
    xt::TWarningCatcher warnings;
    EXPECT_EQ(part->Contents(), c.Contents) << testing::PrintToString(c.Url);
    // ASSERT, because the loop below indexes the caught warnings by the number expected.
    ASSERT_EQ(warnings.Warnings.size(), c.Warnings.size()) << testing::PrintToString(xt::MessagesOf(warnings));
    for (size_t i = 0; i < c.Warnings.size(); ++i) {
      EXPECT_TRUE(warnings.Warnings[i].Message.starts_with(c.Warnings[i])) << warnings.Warnings[i].Message;
      EXPECT_EQ(warnings.Warnings[i].Category, "VRML/X3D");
    }
    // Holds for the two cases with missing.glsl. The message must name the URL after it was
    // combined with the base, not the short form from the field.
    if (c.Warnings == std::vector<std::string>{"Error "})
      EXPECT_NE(warnings.Warnings[0].Message.find(" when loading shader source from URL \"" +
                                                  UrlForDisplay(CombineUrl(base, "missing.glsl")) + "\": "),
                std::string::npos)
          << warnings.Warnings[0].Message;
  }
  // Without a type a part is a vertex shader.
  EXPECT_EQ(TX3DNode::Create<TShaderPartNode>()->FdType->EnumValue(), 0);
}

TEST_F(X3DNodesShaders, ShaderPartReadsItsSourceAgainAfterAUrlChange) {
  InitializeOstrelDownload();
  xt::TTempDir dir;
  const std::string base = FileNameToUrl(dir.Name + "scene.x3dv");
  dir.File("a.txt", "first\n");
  dir.File("b.txt", "second\n");
  NodeOwner<TShaderPartNode> part = TX3DNode::Create<TShaderPartNode>({}, base);
  part->FdUrl->Items().Add("a.txt");
  xt::TRecordingEventsEngine scene;
  // The part must be in a scene for the changes below to be recorded.
  part->SetScene(&scene);
  EXPECT_EQ(part->Contents(), "first\n");
  // Kept: the file is not read again.
  dir.File("a.txt", "changed\n");
  // The file on disk has other text by now, so "first" can only come from what the part kept.
  EXPECT_EQ(part->Contents(), "first\n");
  // A new url (even the same) reads again.
  part->FdUrl->Send({std::string_view("a.txt")});
  // Sending the same name drops the kept text: it is the event that counts, not a difference in
  // value.
  EXPECT_EQ(part->Contents(), "changed\n");
  part->FdUrl->Send({std::string_view("b.txt")});
  EXPECT_EQ(part->Contents(), "second\n");
  // The two calls of Send. The item put in with Items().Add went in before the scene was set and
  // is not counted.
  EXPECT_EQ(scene.ChangesOf(part->FdUrl), 2);
  // The scene is declared after the part and so is destroyed before it; the part must not keep a
  // pointer to it.
  part->SetScene(nullptr);
}

}  // namespace
