// The model-loading entry: dispatch by MIME type, gzip, sequences, the references of network
// models, and whole files written by SaveX3D.
#include <gtest/gtest.h>

#include <map>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelContentLimits.h"
#include "x3d/X3DNodesCache.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

namespace ostrel::x3d_tests {
namespace {

const char* const Classic2 = "#VRML V2.0 utf8\nDEF G Group { children Shape { geometry Box { } } }\n";
const char* const Classic3 = "#X3D V3.3 utf8\nPROFILE Interchange\nDEF G Group { children Shape { geometry Box { } } }\n";
const char* const Xml =
    "<?xml version=\"1.0\"?>\n<X3D profile=\"Interchange\" version=\"3.3\"><Scene><Group DEF=\"G\"><Shape><Box/>"
    "</Shape></Group></Scene></X3D>\n";

void WriteFile(const std::string& fileName, std::string_view text, bool gzip) {
  std::unique_ptr<TStream> stream =
      SaveStreamToUrl(FileNameToUrl(fileName), gzip ? TSaveStreamOptions{TSaveStreamOption::ssoGzip} : TSaveStreamOptions{});
  StreamWriteString(*stream, text);
}

TEST(X3DLoadModel, LoadModelFromUrlDispatchesByMimeType) {
  EnsureNodeClasses();
  TTempDir dir;
  struct TCase {
    const char* Name;
    const char* Text;
    bool Gzip;
    TX3DVersion Version;
  } cases[] = {
      {"a.wrl", Classic2, false, {2, 0}},     {"a.x3dv", Classic3, false, {3, 3}},
      {"a.x3d", Xml, false, {3, 3}},          {"a.wrl.gz", Classic2, true, {2, 0}},
      {"a.x3dv.gz", Classic3, true, {3, 3}},  {"a.x3dz", Xml, true, {3, 3}},
      {"gzipped.wrl", Classic2, true, {2, 0}},  // compressed without saying so: read again through gzip
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir.Name + c.Name, c.Text, c.Gzip);
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(dir.Name + c.Name));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ForceVersion(), c.Version);
    ASSERT_EQ(root->FdChildren->Count(), 1);
    EXPECT_EQ(root->FdChildren->Items(0)->Name(), "G");
    EXPECT_EQ(root->BaseUrl(), FileNameToUrl(dir.Name + c.Name));
  }
  WriteFile(dir.Name + "a.foo", Classic2, false);
  WriteFile(dir.Name + "a.x3db", Classic2, false);
  for (const char* name : {"a.foo", "a.x3db"}) {
    const std::string url = FileNameToUrl(dir.Name + name);
    EXPECT_FALSE(LoadModelFromUrl(url, true));
    try {
      LoadModelFromUrl(url);
      ADD_FAILURE() << "no error for " << name;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("Unrecognized file type \""), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("\" for scene with base URL \""), std::string::npos) << e.Message();
    }
  }
  // With the flag, what no reader takes is not read at all: a missing page gives no download
  // error, and a protocol that cannot tell MIME types is not asked.
  {
    TWarningCatcher warnings;
    EXPECT_FALSE(LoadModelFromUrl(FileNameToUrl(dir.Name + "missing.html"), true));
    EXPECT_FALSE(LoadModelFromUrl("mailto:someone@example.com", true));
    EXPECT_TRUE(warnings.Warnings.empty());
  }
  // A gzip-compressed XML file named plainly fails in its reader.
  WriteFile(dir.Name + "gzipped.x3d", Xml, true);
  EXPECT_THROW(LoadModelFromUrl(FileNameToUrl(dir.Name + "gzipped.x3d")), EX3DXmlError);
  EXPECT_THROW(LoadModelFromUrl(FileNameToUrl(dir.Name + "missing.wrl")), EDownloadError);
}

// The COLLADA, sprite-sheet and Cocos2d rows of the chain reach their readers; a sprite
// sheet's URL keeps its anchor for the settings.
TEST(X3DLoadModel, ColladaAndSpriteSheetRows) {
  EnsureNodeClasses();
  TTempDir dir;
  const std::string dae = "<COLLADA version=\"1.4.1\"><library_visual_scenes><visual_scene id=\"VS\"/>"
                          "</library_visual_scenes><scene><instance_visual_scene url=\"#VS\"/></scene></COLLADA>";
  const std::string atlas = "<TextureAtlas imagePath=\"a.png\" width=\"8\" height=\"8\"><SubTexture name=\"walk_1\" "
                            "x=\"0\" y=\"0\" width=\"4\" height=\"4\"/></TextureAtlas>";
  const std::string plist = "<plist><dict><key>frames</key><dict><key>walk1.png</key><dict><key>frame</key><string>"
                            "{{0,0},{4,4}}</string><key>sourceSize</key><string>{4,4}</string></dict></dict>"
                            "<key>metadata</key><dict><key>format</key><integer>2</integer><key>size</key><string>"
                            "{8,8}</string></dict></dict></plist>";
  struct TCase {
    const char* Name;
    const std::string& Text;
    const char* Anchor;
    const char* Children;
    double CycleInterval;
  } cases[] = {
      {"a.dae", dae, "", "Switch VS ", 0},
      {"a.ostrel-sprite-sheet", atlas, "#fps:4", "Shape TimeSensor CoordinateInterpolator2D ", 0.125},
      {"a.starling-xml", atlas, "#fps:4", "Shape TimeSensor CoordinateInterpolator2D ", 0.25},
      {"a.plist", plist, "", "Shape TimeSensor CoordinateInterpolator2D CoordinateInterpolator ", 0.125},
      {"a.cocos2d-plist", plist, "#fps:2", "Shape TimeSensor CoordinateInterpolator2D CoordinateInterpolator ", 0.5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir.Name + c.Name, c.Text, false);
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(dir.Name + c.Name) + c.Anchor);
    ASSERT_TRUE(root);
    std::string children;
    for (int64_t i = 0; i < root->FdChildren->Count(); ++i) {
      TX3DNode* child = root->FdChildren->Items(i);
      children += (child->X3DType() == "Group" ? child->Name() : child->X3DType()) + " ";
      if (auto* sensor = dynamic_cast<ostrel::TTimeSensorNode*>(child))
        EXPECT_DOUBLE_EQ(sensor->GetCycleInterval(), c.CycleInterval);
    }
    EXPECT_EQ(children, c.Children);
  }
}

// The XML reader holds a document whole: what an .x3d.gz decompresses to counts against the
// limit of one file, so gzip bombs of spaces and of zeros stop at the limit, not after all
// they unpack to. The classic reader streams them through its buffer.
TEST(X3DLoadModel, GzipBombsStopAtTheLimitOfOneFile) {
  EnsureNodeClasses();
  TTempDir dir;
  const struct TLimitsReset {
    ~TLimitsReset() { ResetContentLimits(); }
  } reset;
  ContentLimits().FileByteSize = int64_t(1) << 20;
  for (const char byte : {' ', '\0'}) {
    SCOPED_TRACE(int(byte));
    const std::string name = dir.Name + "bomb.x3d.gz";
    {
      // 64 MiB once decompressed, about 64 KiB on disk, made on the fly.
      std::unique_ptr<TStream> gz = SaveStreamToUrl(FileNameToUrl(name), {TSaveStreamOption::ssoGzip});
      const std::string piece(size_t(1) << 20, byte);
      for (int i = 0; i < 64; ++i) gz->WriteBuffer(piece.data(), int64_t(piece.size()));
    }
    try {
      LoadModelFromUrl(FileNameToUrl(name));
      ADD_FAILURE() << "no error";
    } catch (const EX3DXmlError& e) {
      EXPECT_EQ(e.Message(), "Error when reading XML: the document is larger than 1048576 bytes, the limit of one file");
    }
  }
}

// Whole files: the header of each version and encoding, read back equal. The length unit
// keeps its name; repeated META names keep every statement in order.
TEST(X3DLoadModel, SaveX3DHeaders) {
  EnsureNodeClasses();
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V3.2 utf8\nPROFILE Immersive\nCOMPONENT NURBS:2\nUNIT length cm 0.01\nMETA \"k\" \"v\"\n"
      "META \"k\" \"w\"\nGroup { }\n");
  const std::string classic = SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_EQ(classic.rfind("#X3D V3.2 utf8\r\nPROFILE Immersive\r\nCOMPONENT NURBS:2\r\nUNIT length cm 0.01\r\n"
                          "META \"k\" \"v\"\r\nMETA \"k\" \"w\"\r\n",
                          0),
            0u)
      << classic;
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  EXPECT_NE(xml.find("<X3D profile=\"Immersive\" version=\"3.2\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<component name=\"NURBS\" level=\"2\" />"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<unit category=\"length\" name=\"cm\" conversionFactor=\"0.01\" />"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<meta name=\"k\" content=\"v\" />\r\n\t<meta name=\"k\" content=\"w\" />"), std::string::npos)
      << xml;
  for (const std::string& text : {classic, xml}) {
    NodeOwner<TX3DRootNode> back = text == xml ? LoadXmlText(text) : LoadClassicText(text);
    EXPECT_EQ(back->Profile(), "Immersive");
    EXPECT_EQ(back->Components().at("NURBS"), 2);
    EXPECT_FLOAT_EQ(back->Scale(), 0.01f);
    EXPECT_EQ(back->LengthUnitName(), "cm");
    EXPECT_EQ(back->Meta().Count(), 2);
    EXPECT_EQ(back->Meta().Items("k"), "w");
    EXPECT_EQ(back->FdChildren->Count(), 1);
  }
  // A root made by program code names its unit "scale".
  NodeOwner<TX3DRootNode> made = TX3DNode::Create<TX3DRootNode>();
  made->SetScale(2);
  EXPECT_NE(SaveText(*made, TX3DFileEncoding::feClassic).find("UNIT length scale 2\r\n"), std::string::npos);
  NodeOwner<TX3DRootNode> vrml = LoadClassicText("#VRML V2.0 utf8\nGroup { }\n");
  EXPECT_EQ(SaveText(*vrml, TX3DFileEncoding::feClassic).rfind("#VRML V2.0 utf8\r\n", 0), 0u);
  EXPECT_NE(SaveText(*vrml, TX3DFileEncoding::feXml).find("version=\"3.0\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// What the writers produce reads back and means what was read.

// The fixtures of repeated META names, signed zeros and local lights: each reads, is written
// in both encodings, and each of those reads back to the same classic text.
TEST(X3DLoadModel, FixturesRoundTripThroughBothEncodings) {
  EnsureNodeClasses();
  for (const char* name : {"repeated-meta.x3dv", "negative-zero.x3dv", "local-point-light.x3dv"}) {
    SCOPED_TRACE(name);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(std::string(OSTREL_TEST_DATA) + "/x3d/" + name));
    const std::string classic = SaveText(*root, TX3DFileEncoding::feClassic);
    const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
    NodeOwner<TX3DRootNode> fromClassic = LoadClassicText(classic);
    NodeOwner<TX3DRootNode> fromXml = LoadXmlText(xml);
    EXPECT_EQ(SaveText(*fromClassic, TX3DFileEncoding::feClassic), classic);
    EXPECT_EQ(SaveText(*fromXml, TX3DFileEncoding::feClassic), classic) << xml;
    EXPECT_TRUE(warnings.Warnings.empty()) << warnings.Warnings[0].Message;
  }
  // What the three are about, in the text both roads give.
  NodeOwner<TX3DRootNode> meta = LoadModelFromUrl(FileNameToUrl(std::string(OSTREL_TEST_DATA) + "/x3d/repeated-meta.x3dv"));
  EXPECT_EQ(meta->Meta().Count(), 5);
  EXPECT_EQ(meta->Meta().Items("creator"), "third author");
  EXPECT_NE(SaveText(*meta, TX3DFileEncoding::feClassic)
                .find("META \"creator\" \"first author\"\r\nMETA \"keywords\" \"one\"\r\nMETA \"creator\" \"second author\""),
            std::string::npos);
  NodeOwner<TX3DRootNode> zero = LoadModelFromUrl(FileNameToUrl(std::string(OSTREL_TEST_DATA) + "/x3d/negative-zero.x3dv"));
  const std::string zeroText = SaveText(*zero, TX3DFileEncoding::feClassic);
  for (const char* written : {"translation -0 1 -0\r\n", "scale 1 -0 1\r\n", "ambientIntensity -0\r\n", "-0 0 0,"})
    EXPECT_NE(zeroText.find(written), std::string::npos) << written << "\n" << zeroText;
  NodeOwner<TX3DRootNode> lights = LoadModelFromUrl(FileNameToUrl(std::string(OSTREL_TEST_DATA) + "/x3d/local-point-light.x3dv"));
  const std::string lightsXml = SaveText(*lights, TX3DFileEncoding::feXml);
  NodeOwner<TX3DRootNode> lightsBack = LoadXmlText(lightsXml);
  auto* group = dynamic_cast<ostrel::TGroupNode*>(lightsBack->FdChildren->Items(0));
  ASSERT_TRUE(group);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(dynamic_cast<TAbstractLightNode*>(group->FdChildren->Items(i))->FdGlobal->Value()) << i;
  EXPECT_TRUE(dynamic_cast<TAbstractLightNode*>(lightsBack->FdChildren->Items(1))->FdGlobal->Value());
  EXPECT_TRUE(dynamic_cast<TAbstractLightNode*>(lightsBack->FdChildren->Items(2))->FdGlobal->Value());
}

// Writes `root` in `encoding` and reads it back; the read must give no warning (other than
// those in `allowed`) and no error.
NodeOwner<TX3DRootNode> WrittenAndRead(TX3DRootNode& root, TX3DFileEncoding encoding, std::string& text,
                                       std::initializer_list<std::string_view> allowed = {}) {
  text = SaveText(root, encoding);
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> back =
      encoding == TX3DFileEncoding::feXml ? LoadXmlText(text) : LoadClassicText(text);
  for (const TWarning& w : warnings.Warnings) {
    bool expected = false;
    for (std::string_view a : allowed) expected |= w.Message.find(a) != std::string::npos;
    EXPECT_TRUE(expected) << w.Category << ": " << w.Message << "\n" << text;
  }
  return back;
}

// Names from one encoding that the other cannot hold as they stand (text that would read as
// further statements, keywords, characters of no name) are encoded, and read back as they were.
TEST(X3DLoadModel, HostileNamesReadBackAsTheyWere) {
  EnsureNodeClasses();
  const std::string inject = "t IS x } Shape { geometry Box { } } Transform {";
  const std::string protoName = "Q { } Shape { geometry Box { } } PROTO R";
  const struct {
    const char* What;
    std::string Document;
    int Children;
    int Routes;
  } cases[] = {
      {"PROFILE", "<X3D profile=\"Full&#10;DEF Injected Shape { geometry Box {} }\" version=\"3.3\"><Scene><Group/>"
                  "</Scene></X3D>", 1, 0},
      {"PROTO field names",
       "<X3D profile=\"Full\" version=\"3.3\"><Scene><ProtoDeclare name=\"P\"><ProtoInterface><field accessType="
       "\"inputOutput\" type=\"SFVec3f\" name=\"" + inject + "\" value=\"1 2 3\"/></ProtoInterface><ProtoBody>"
       "<Transform><IS><connect nodeField=\"translation\" protoField=\"" + inject + "\"/></IS></Transform>"
       "</ProtoBody></ProtoDeclare><ProtoInstance name=\"P\" DEF=\"I\"><fieldValue name=\"" + inject +
       "\" value=\"4 5 6\"/></ProtoInstance><PositionInterpolator DEF=\"S\"/><ROUTE fromNode=\"S\" fromField=\"value_changed\" "
       "toNode=\"I\" toField=\"" + inject + "\"/></Scene></X3D>", 2, 1},
      {"PROTO names",
       "<X3D profile=\"Full\" version=\"3.3\"><Scene><ProtoDeclare name=\"" + protoName + "\"><ProtoBody><Group/>"
       "</ProtoBody></ProtoDeclare><ProtoInstance name=\"" + protoName + "\"/></Scene></X3D>", 1, 0},
      {"keywords as DEF names",
       "<X3D profile=\"Full\" version=\"3.3\"><Scene><TimeSensor DEF=\"TO\"/><PositionInterpolator DEF=\"ROUTE\"/>"
       "<Transform DEF=\"true\"/><ROUTE fromNode=\"TO\" fromField=\"fraction_changed\" toNode=\"ROUTE\" "
       "toField=\"set_fraction\"/></Scene></X3D>", 3, 1},
      {"unknown types", "<X3D profile=\"Full\" version=\"3.3\"><Scene><a.b/><_c-d/></Scene></X3D>", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    NodeOwner<TX3DRootNode> root = LoadXmlText(c.Document);
    ASSERT_EQ(root->FdChildren->Count(), c.Children);
    for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
      std::string text;
      NodeOwner<TX3DRootNode> back = WrittenAndRead(*root, encoding, text, {"Unknown", "is not allowed at the top level"});
      EXPECT_EQ(back->Profile(), root->Profile()) << text;
      ASSERT_EQ(back->FdChildren->Count(), c.Children) << text;
      EXPECT_EQ(back->RoutesCount(), c.Routes) << text;
      TGraphComparer comparer;
      EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << text;
      for (int64_t i = 0; i < c.Children; ++i)
        EXPECT_EQ(back->FdChildren->Items(i)->X3DType(), root->FdChildren->Items(i)->X3DType());
    }
  }
  // The instance's value reached the body through the encoded field name.
  NodeOwner<TX3DRootNode> root = LoadXmlText(cases[1].Document);
  std::string text;
  NodeOwner<TX3DRootNode> back = WrittenAndRead(*root, TX3DFileEncoding::feClassic, text);
  auto* body = dynamic_cast<ostrel::TTransformNode*>(back->FdChildren->Items(0));
  ASSERT_TRUE(body) << text;
  EXPECT_TRUE(TVector3::PerfectlyEquals(body->FdTranslation->Value(), TVector3(4, 5, 6)));
}

// A classic unknown node whose type is no XML element name is left out of XML with a warning,
// so that its type cannot become markup.
TEST(X3DLoadModel, UnknownTypeThatIsNoXmlNameLeftOutOfXml) {
  EnsureNodeClasses();
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root =
      LoadClassicText("#X3D V3.3 utf8\nPROFILE Full\nX/><Shape><Box/></Shape><Y { }\nGroup { }\n");
  ASSERT_EQ(root->FdChildren->Count(), 2);
  warnings.Warnings.clear();
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  EXPECT_EQ(xml.find("<Shape>"), std::string::npos) << xml;
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_NE(warnings.Warnings[0].Message.find("its type name is no XML element name"), std::string::npos);
  NodeOwner<TX3DRootNode> back = LoadXmlText(xml);
  ASSERT_EQ(back->FdChildren->Count(), 1);
  EXPECT_EQ(back->FdChildren->Items(0)->X3DType(), "Group");
  // The classic encoding holds it as it was.
  std::string classic;
  EXPECT_EQ(WrittenAndRead(*root, TX3DFileEncoding::feClassic, classic, {"Unknown node", "not allowed at the top level"})
                ->FdChildren->Items(0)
                ->X3DType(),
            "X/><Shape><Box/></Shape><Y");
}

// DEF names that hold NUL or bytes that are not UTF-8, and differ only after them, stay
// distinct: each USE names its own node in both encodings.
TEST(X3DLoadModel, NamesWithNulAndInvalidUtf8StayDistinct) {
  EnsureNodeClasses();
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  const std::string names[] = {"n\xC3" "a", "n\xC3" "b", std::string("z\0a", 3), std::string("z\0b", 3), "\xFF"};
  std::vector<TX3DNode*> nodes;
  for (const std::string& name : names) {
    NodeOwner<ostrel::TTransformNode> node = TX3DNode::Create<ostrel::TTransformNode>(name);
    nodes.push_back(node.get());
    root->FdChildren->Add(node.release());
  }
  NodeOwner<ostrel::TGroupNode> users = TX3DNode::Create<ostrel::TGroupNode>();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) users->FdChildren->Add(*it);
  root->FdChildren->Add(users.release());
  for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    std::string text;
    NodeOwner<TX3DRootNode> back = WrittenAndRead(*root, encoding, text);
    TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << text;
  }
}

// Strings holding NUL, control characters and bytes that are not UTF-8: the classic encoding
// keeps their bytes; XML is always well-formed, with U+FFFD in their place and one warning per
// value naming the field.
TEST(X3DLoadModel, StringsXmlCannotHoldAreReplacedWithOneWarningPerValue) {
  EnsureNodeClasses();
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TWorldInfoNode> info = TX3DNode::Create<TWorldInfoNode>("I");
  const std::string title = std::string("a\0b\x01" "c\xFF" "d\xEF\xBF\xBE" "e\xC3\xA9", 13);
  info->FdTitle->SetValue(title);
  info->FdInfo->Items().Add("fine");
  info->FdInfo->Items().Add(std::string("x\0y", 3));
  info->FdInfo->Items().Add("\xC3");
  TWorldInfoNode* kept = info.get();
  root->FdChildren->Add(info.release());

  std::string classic;
  NodeOwner<TX3DRootNode> fromClassic = WrittenAndRead(*root, TX3DFileEncoding::feClassic, classic);
  TGraphComparer comparer;
  EXPECT_TRUE(comparer.Equal(root.get(), fromClassic.get())) << comparer.Difference();

  TWarningCatcher warnings;
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  ASSERT_EQ(warnings.Warnings.size(), 2u);
  for (const char* field : {"WorldInfo(I).info", "WorldInfo(I).title"})
    EXPECT_TRUE(std::any_of(warnings.Warnings.begin(), warnings.Warnings.end(), [&](const TWarning& w) {
      return w.Message == "Field \"" + std::string(field) +
                              "\" holds characters that XML cannot hold (control characters or bytes that are not "
                              "UTF-8), written to X3D XML as U+FFFD";
    })) << field;
  std::string again;
  NodeOwner<TX3DRootNode> fromXml = WrittenAndRead(*root, TX3DFileEncoding::feXml, again);
  auto* back = dynamic_cast<TWorldInfoNode*>(fromXml->FdChildren->Items(0));
  ASSERT_TRUE(back) << xml;
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(back->FdTitle->Value(), "a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e\xC3\xA9");
  ASSERT_EQ(back->FdInfo->Items().Count(), 3);
  EXPECT_EQ(back->FdInfo->Items()[0], "fine");
  EXPECT_EQ(back->FdInfo->Items()[1], "x" + fffd + "y");
  EXPECT_EQ(back->FdInfo->Items()[2], fffd);
  EXPECT_EQ(kept->FdTitle->Value(), title);  // writing changed nothing
}

// An EXTERNPROTO without URLs is written with "[]", so the rest of the file still reads.
TEST(X3DLoadModel, ExternalPrototypeWithoutUrlsWrittenWithEmptyList) {
  EnsureNodeClasses();
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = LoadXmlText(
      "<X3D profile=\"Full\" version=\"3.3\"><Scene><ExternProtoDeclare name=\"E\" url=''><field accessType="
      "\"initializeOnly\" type=\"SFFloat\" name=\"x\"/></ExternProtoDeclare><Group DEF=\"After\"/></Scene></X3D>");
  const std::string classic = SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_NE(classic.find("]\r\n[]\r\n"), std::string::npos) << classic;
  std::string text;
  NodeOwner<TX3DRootNode> back = WrittenAndRead(*root, TX3DFileEncoding::feClassic, text);
  ASSERT_EQ(back->FdChildren->Count(), 1);
  EXPECT_EQ(back->FdChildren->Items(0)->Name(), "After");
  EXPECT_EQ(back->PrototypesCount(), 1);
}

}  // namespace
}  // namespace ostrel::x3d_tests

// The model-loading entry with the real node classes: sequences, anchors, exact MIME tests,
// and what a model read over the network may reference.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TTempDir;
using files_tests::TWarningCatcher;

std::string Frame(float x) {
  return "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { translation " + std::to_string(x) + " 0 0 }\n";
}

// The frames of the single animation of a baked root.
TSwitchNode* FramesOf(TX3DRootNode& root) {
  auto* choose = static_cast<TSwitchNode*>(root.FdChildren->Items(root.FdChildren->Count() - 1));
  auto* collision = static_cast<TCollisionNode*>(choose->FdChildren->Items(0));
  auto* group = static_cast<TGroupNode*>(collision->FdChildren->Items(0));
  return static_cast<TSwitchNode*>(group->FdChildren->Items(1));
}

TEST(X3DLoadModelSequence, CounterFramesBakeIntoOneAnimation) {
  EnsureNodeClasses();
  TTempDir dir;
  // No frame 000: the sequence starts at 001, whose key time is 0; the gap after 003 ends it.
  for (int i : {1, 2, 3, 5}) dir.File("walk" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + ".x3dv", Frame(i));
  const std::string url = FileNameToUrl(dir.Name) + "walk@counter(3).x3dv";
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl(url);
  auto* sensor = dynamic_cast<TTimeSensorNode*>(root->FdChildren->Items(0));
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->Name(), "animation");
  EXPECT_EQ(root->ExportsCount(), 1);
  EXPECT_NEAR(sensor->FdCycleInterval->Value(), 2 / 30.0, 1e-6);
  TSwitchNode* frames = FramesOf(*root);
  ASSERT_EQ(frames->FdChildren->Count(), 3);
  EXPECT_EQ(frames->FdChildren->Items(0)->BaseUrl(), FileNameToUrl(dir.Name + "walk001.x3dv"));
  EXPECT_EQ(frames->FdChildren->Items(2)->BaseUrl(), FileNameToUrl(dir.Name + "walk003.x3dv"));
  EXPECT_EQ(LoadingModelUrls().Count(), 0);

  // The frame count is capped, with a warning.
  ContentLimits().ModelSequenceFrames = 2;
  {
    TWarningCatcher warnings;
    root = LoadModelFromUrl(url);
    ResetContentLimits();
    EXPECT_EQ(FramesOf(*root)->FdChildren->Count(), 2);
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Message,
              "Model sequence \"" + url + "\" ends after 2 frames, the limit of ContentLimits().ModelSequenceFrames");
  }

  // Neither frame 0 nor 1.
  try {
    LoadModelFromUrl(FileNameToUrl(dir.Name) + "run@counter(2).x3dv");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "First model in a sequence (\"" + FileNameToUrl(dir.Name) + "run00.x3dv\" or \"" +
                               FileNameToUrl(dir.Name) + "run01.x3dv\") cannot be found");
  }
  // "@counter" without a digit count is a plain name.
  dir.File("plain@counter.x3dv", Frame(7));
  root = LoadModelFromUrl(FileNameToUrl(dir.Name) + "plain@counter.x3dv");
  ASSERT_EQ(root->FdChildren->Count(), 1);
  EXPECT_EQ(root->FdChildren->Items(0)->Name(), "T");
}

TEST(X3DLoadModelSequence, MimeTypesAnchorsAndUnrecognizedTypes) {
  EnsureNodeClasses();
  TTempDir dir;
  dir.File("a.wrl", "#VRML V2.0 utf8\nDEF G Group { }\n");
  dir.File("a.x3db", "binary");
  // The reader gets the anchor with its base URL; the download leaves it out.
  const std::string withAnchor = FileNameToUrl(dir.Name + "a.wrl") + "#setting:1";
  EXPECT_EQ(LoadModelFromUrl(withAnchor)->BaseUrl(), withAnchor);
  // Unrecognized: nil with the flag, else the error naming the type and the URL.
  const std::string x3db = FileNameToUrl(dir.Name + "a.x3db");
  EXPECT_FALSE(LoadModelFromUrl(x3db, true));
  try {
    LoadModelFromUrl(x3db);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unrecognized file type \"model/x3d+binary\" for scene with base URL \"" + x3db + "\"");
  }
  // The MIME tests are exact: another letter case matches no row; the flag never hides a
  // reader's error.
  for (const char* type : {"Model/VRML", "model/vrml "}) {
    auto stream = StreamOfText("#VRML V2.0 utf8\n");
    EXPECT_FALSE(LoadModelFromStream(*stream, "file:///t/a.wrl", type, true)) << type;
  }
  auto broken = StreamOfText("#VRML V2.0");
  EXPECT_THROW(LoadModelFromStream(*broken, "file:///t/a.wrl", "model/vrml", true), EX3DError);
}

// The "http" protocol served from memory while the fixture lives: each path's text, a missing
// path a download error.
class X3DLoadFromNetwork : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureNodeClasses();
    FHttp = RegisteredProtocols().Find("http");
    ASSERT_NE(FHttp, nullptr);
    FSavedRead = FHttp->ReadEvent;
    FSavedReader = FHttp->AsynchronousReader;
    FHttp->AsynchronousReader = nullptr;
    FHttp->ReadEvent = TUrlReadEvent::Make([this](const std::string& url, std::string& mimeType) {
      const auto found = Files.find(url);
      if (found == Files.end()) throw EDownloadError("Not found: " + url);
      ++Reads;
      mimeType = UrlMimeType(url);
      return std::unique_ptr<TStream>(new TStringStream(found->second));
    });
  }
  void TearDown() override {
    FHttp->ReadEvent = FSavedRead;
    FHttp->AsynchronousReader = FSavedReader;
  }
  std::map<std::string, std::string> Files;
  int Reads = 0;

private:
  TRegisteredProtocol* FHttp = nullptr;
  TUrlReadEvent FSavedRead;
  TUrlAsynchronousReaderClass FSavedReader = nullptr;
};

// Over http the end of a sequence cannot be seen: the first frame after the first that cannot
// be downloaded ends it.
TEST_F(X3DLoadFromNetwork, SequenceEndsAtTheFirstMissingFrame) {
  for (int i = 0; i < 4; ++i) Files["http://example.com/m/f" + std::to_string(i) + ".x3dv"] = Frame(i);
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl("http://example.com/m/f@counter(1).x3dv");
  EXPECT_EQ(FramesOf(*root)->FdChildren->Count(), 4);
  // A reader's error is no end.
  Files["http://example.com/m/f2.x3dv"] = "#X3D V3.3";
  try {
    LoadModelFromUrl("http://example.com/m/f@counter(1).x3dv");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(dynamic_cast<const EX3DError*>(&e)) << e.ClassName() << ": " << e.Message();
  }
  // Nor is a missing first frame.
  EXPECT_THROW(LoadModelFromUrl("http://example.com/m/g@counter(1).x3dv"), EDownloadError);
}

// A model read over the network may reference other network files, not local ones.
TEST_F(X3DLoadFromNetwork, ModelsFromTheNetworkReferenceNoLocalFiles) {
  TTempDir dir;
  const std::string local = dir.File("secret.x3dv", Frame(1));
  Files["http://example.com/m/f.x3dv"] = Frame(2);
  // A file name relative to the model's server names a file there; a file: URL is local.
  for (const std::string& frameUrl : {FileNameToUrl(local)}) {
    SCOPED_TRACE(frameUrl);
    Files["http://example.com/m/a.ostrel-anim-frames"] =
        "<animation><frame time='0' url='f.x3dv'/><frame time='1' url='" + frameUrl + "'/></animation>";
    TWarningCatcher warnings;
    EXPECT_THROW(LoadModelFromUrl("http://example.com/m/a.ostrel-anim-frames"), EDownloadError);
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Category, "Downloading");
    EXPECT_EQ(warnings.Warnings[0].Message, "Model \"http://example.com/m/a.ostrel-anim-frames\" read over the network "
                                            "may not reference the local file \"" + frameUrl +
                                                "\": it is treated as missing");
  }
  // The same as an Inline: the file is missing (the Inline warns and stays empty).
  Files["http://example.com/m/inline.x3dv"] =
      "#X3D V3.3 utf8\nPROFILE Interchange\nInline { url \"" + FileNameToUrl(local) + "\" }\n";
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl("http://example.com/m/inline.x3dv");
  auto* inlineNode = dynamic_cast<TInlineNode*>(root->FdChildren->Items(0));
  ASSERT_NE(inlineNode, nullptr);
  EXPECT_EQ(inlineNode->Inlined(), nullptr);
  EXPECT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(LoadingModelUrls().Count(), 0);

  struct TCase {
    const char* Model;
    const char* Url;
    bool Allowed;
  } cases[] = {
      {"http://a/m.wrl", "http://b/n.wrl", true},         {"https://a/m.wrl", "https://a/../x.png", true},
      {"http://a/m.wrl", "data:model/vrml,x", true},      {"http://a/m.wrl", "file:///etc/passwd", false},
      {"https://a/m.wrl", "/etc/passwd", false},          {"HTTP://a/m.wrl", "FILE:///x", false},
      {"file:///m/a.wrl", "file:///etc/passwd", true},    {"file:///m/a.wrl", "../textures/a.png", true},
  };
  for (const TCase& c : cases) {
    TWarningCatcher quiet;
    EXPECT_EQ(ModelReferenceAllowed(c.Model, c.Url), c.Allowed) << c.Model << " " << c.Url;
  }
}

}  // namespace
}  // namespace ostrel
