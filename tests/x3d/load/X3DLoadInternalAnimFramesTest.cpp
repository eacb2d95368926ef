// Frame-animation files: embedded and referenced frames, the animation settings, and the
// errors of bad files.
#include <gtest/gtest.h>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TTempDir;

// Nothing is read from this address. It is the base URL of embedded frames and the name that
// errors carry.
const std::string BaseUrl = "file:///t/a.ostrel-anim-frames";

// All frames made here have the same structure and the same DEF name and differ in the translation
// alone. std::to_string writes six decimals, so X3D(1) contains translation='1.000000 0 0'.
std::string X3D(float x) {
  return "<X3D version='3.3' profile='Interchange'><Scene><Transform DEF='T' translation='" + std::to_string(x) +
         " 0 0'><Shape><Box/></Shape></Transform></Scene></X3D>";
}

// Stops after parsing: the list still holds one node tree per frame, and the caller has to free
// those trees.
std::unique_ptr<TNodeInterpolator::TAnimationList> Read(const std::string& text) {
  auto stream = StreamOfText(text);
  return TNodeInterpolator::LoadAnimationFrames(*stream, BaseUrl);
}

// Frees the key nodes of a list read but not baked.
struct TKeyNodesFreed {
  // Only a reference is kept, so the guard must be declared after the list it serves; it is then
  // destroyed first, while the list still exists. Being a destructor, it also runs when an ASSERT
  // returns early.
  TNodeInterpolator::TAnimationList& List;
  ~TKeyNodesFreed() { TNodeInterpolator::FreeKeyNodes(List); }
};

TEST(X3DLoadAnimFrames, EmbeddedFramesAndSettings) {
  EnsureNodeClasses();
  // The first animation sets every attribute checked below, while the second sets just a name and
  // so shows the defaults. Its frames also cover the three box cases: centre and size, centre
  // alone, size alone.
  const std::string text = "<?xml version='1.0'?>\n<animations>\n"
                           "<animation name='walk' scenes_per_time='10' loop='true' backwards='FALSE' "
                           "optimization='separate-trianglesets' equality_epsilon='0.01'>\n"
                           "  <frame time='0' bounding_box_center='0 0 0' bounding_box_size='2 2 2'>" +
                           X3D(0) + "</frame>\n  <frame time='1.5' mime_type='model/x3d+xml' bounding_box_center='4 0 0'>" +
                           X3D(1) +
                           "</frame>\n</animation>\n"
                           "<animation name='idle'><frame time='0' bounding_box_size='1 1 1'>" +
                           X3D(2) + "</frame></animation>\n</animations>\n";
  {
    const auto list = Read(text);
    const TKeyNodesFreed freed{*list};
    ASSERT_EQ(list->Count(), 2);
    const TNodeInterpolator::TAnimation& walk = *(*list)[0];
    EXPECT_EQ(walk.Name, "walk");
    EXPECT_EQ(walk.ScenesPerTime, 10u);
    EXPECT_TRUE(walk.Loop);
    // Written as 'FALSE' in the text: boolean values are read without regard to case.
    EXPECT_FALSE(walk.Backwards);
    EXPECT_FLOAT_EQ(walk.EqualityEpsilon, 0.01f);
    ASSERT_EQ(walk.KeyNodes.Count(), 2);
    EXPECT_FLOAT_EQ(walk.KeyTimes[1], 1.5f);
    // An embedded frame has no address of its own and takes that of the animation file.
    EXPECT_EQ(walk.KeyNodes[0]->BaseUrl(), BaseUrl);
    // Only the frame with both a centre and a size grows the box.
    EXPECT_TRUE(TVector3::PerfectlyEquals(walk.BoundingBox.Min(), TVector3(-1, -1, -1)));
    // Centre 0 and size 2 span -1 to 1. Had the second frame's lone centre of 4 been counted, the
    // X maximum would be larger than 1.
    EXPECT_TRUE(TVector3::PerfectlyEquals(walk.BoundingBox.Max(), TVector3(1, 1, 1)));
    const TNodeInterpolator::TAnimation& idle = *(*list)[1];
    // From here on the defaults are checked: 30 scenes per time unit and an epsilon of 0.001.
    EXPECT_EQ(idle.ScenesPerTime, 30u);
    EXPECT_FLOAT_EQ(idle.EqualityEpsilon, 0.001f);
    // A size without a centre adds nothing, so the box stays empty.
    EXPECT_TRUE(idle.BoundingBox.IsEmpty());
  }
  // A fresh stream, since the first one has been read. This time the whole path runs, from the
  // MIME type to the finished node tree, and the result owns its nodes.
  auto stream = StreamOfText(text);
  NodeOwner<TX3DRootNode> root = LoadModelFromStream(*stream, BaseUrl, "application/x-ostrel-anim-frames");
  ASSERT_EQ(root->FdChildren->Count(), 5);
  auto* walk = dynamic_cast<TTimeSensorNode*>(root->FdChildren->Items(0));
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->Name(), "walk");
  EXPECT_TRUE(walk->FdLoop->Value());
  // The cycle lasts until the time of the last frame, 1.5.
  EXPECT_DOUBLE_EQ(walk->FdCycleInterval->Value(), 1.5);
  EXPECT_EQ(root->FdChildren->Items(2)->Name(), "idle");
  // One export for each of the two animations, so that both can be reached by name from outside.
  EXPECT_EQ(root->ExportsCount(), 2);
}

// Frames by URL, relative to the file: "url" first, else "file_name"; a frame with a URL
// ignores mime_type and any embedded content. One <animation> may be the root.
TEST(X3DLoadAnimFrames, FramesByUrl) {
  EnsureNodeClasses();
  TTempDir dir;
  dir.File("frames/f0.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { }\n");
  dir.File("frames/f1.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { translation 1 0 0 }\n");
  dir.File("frames/f2.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { translation 2 0 0 }\n");
  // The entries are chosen so that a wrong choice shows: missing.x3dv is never written, so the
  // first frame loads only if "url" wins, and text/plain would be refused if the third frame's
  // type were looked at.
  dir.File("a.ostrel-anim-frames",
           "<animation>"
           "<frame time='0' url='frames/f0.x3dv' file_name='frames/missing.x3dv'/>"
           "<frame time='1' file_name='frames/f1.x3dv'/>"
           "<frame time='2' url='frames/f2.x3dv' mime_type='text/plain'>" +
               X3D(9) + "</frame></animation>");
  const std::string url = FileNameToUrl(dir.Name + "a.ostrel-anim-frames");
  {
    const std::unique_ptr<TStream> stream = Download(url, {});
    const auto list = TNodeInterpolator::LoadAnimationFrames(*stream, url);
    const TKeyNodesFreed freed{*list};
    ASSERT_EQ(list->Count(), 1);
    ASSERT_EQ((*list)[0]->KeyNodes.Count(), 3);
    // The base URL of a key node tells which file it came from, which makes it the proof of the
    // choice between "url", "file_name" and embedded content.
    EXPECT_EQ((*list)[0]->KeyNodes[0]->BaseUrl(), FileNameToUrl(dir.Name + "frames/f0.x3dv"));
    EXPECT_EQ((*list)[0]->KeyNodes[1]->BaseUrl(), FileNameToUrl(dir.Name + "frames/f1.x3dv"));
    EXPECT_EQ((*list)[0]->KeyNodes[2]->BaseUrl(), FileNameToUrl(dir.Name + "frames/f2.x3dv"));
  }
  // No MIME type is passed here, unlike in the test above; the format has to be found from the
  // URL.
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl(url);
  auto* sensor = dynamic_cast<TTimeSensorNode*>(root->FdChildren->Items(0));
  ASSERT_NE(sensor, nullptr);
  // The <animation> element has no name attribute, so the sensor gets this default.
  EXPECT_EQ(sensor->Name(), "animation");
  EXPECT_DOUBLE_EQ(sensor->FdCycleInterval->Value(), 2);
}

TEST(X3DLoadAnimFrames, BadFilesNameTheFile) {
  EnsureNodeClasses();
  const std::string inFile = " (in file \"" + BaseUrl + "\")";
  // A valid frame at time 0 for the cases whose error lies elsewhere. Used twice in a row it gives
  // two equal times, which are refused just like falling ones.
  const std::string frame = "<frame time='0'>" + X3D(0) + "</frame>";
  // An empty Message means that only the file suffix is compared, for a case whose wording is not
  // fixed here. The time 1e39 is a well-formed number but beyond the largest float, about 3.4e38,
  // hence the separate error about finite numbers.
  struct TCase {
    std::string Text, Message;
  } cases[] = {
      {"<scene/>",
       "Expected an <animations> XML node at the root of ostrel-anim-frames, eventually an <animation> node for "
       "single-animation files."},
      {"<animations/>", "No animations (no <animation> elements) inside the ostrel-anim-frames file"},
      {"<animations><anim/></animations>", "Expected an <animation> XML node"},
      {"<animation color='red'>" + frame + "</animation>", "Unknown attribute of <animation> element: \"color\""},
      {"<animation><key time='0'/></animation>", "Each child of <animation> element must be a <frame> element"},
      {"<animation><frame/></animation>", "<frame> element must have a \"time\" attribute"},
      {"<animation>" + frame + frame + "</animation>",
       "Frames within <animation> element must be specified in an increasing time order"},
      {"<animation><frame time='1'>" + X3D(0) + "</frame>" + frame + "</animation>",
       "Frames within <animation> element must be specified in an increasing time order"},
      {"<animation><frame time='0' mime_type='text/plain'/></animation>",
       "Cannot use mime_type \"text/plain\" for a frame in ostrel-anim-frames"},
      {"<animation><frame time='0'/></animation>", "Child \"X3D\" not found"},
      {"<animation/>", "At least one <frame> is required within <animation> element"},
      {"<animation scenes_per_time='0'>" + frame + "</animation>",
       "Invalid scenes_per_time \"0\" of <animation> element: it must be a positive integer"},
      {"<animation scenes_per_time='-30'>" + frame + "</animation>",
       "Invalid scenes_per_time \"-30\" of <animation> element: it must be a positive integer"},
      {"<animation scenes_per_time='many'>" + frame + "</animation>", "'many' is not a valid integer value"},
      {"<animation><frame time='1e39'>" + X3D(0) + "</frame></animation>",
       "Invalid time \"1e39\" of <frame> element: it must be a finite number"},
      {"<animation><frame time='soon'>" + X3D(0) + "</frame></animation>", "\"soon\" is an invalid float"},
      {"<animation loop='maybe'>" + frame + "</animation>", "'maybe' is not a valid boolean value"},
      {"<animation><frame time='0' bounding_box_center='0 0' bounding_box_size='1 1 1'>" + X3D(0) +
           "</frame></animation>",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      Read(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      if (!c.Message.empty()) EXPECT_EQ(e.Message(), c.Message + inFile);
      else EXPECT_TRUE(e.Message().ends_with(inFile)) << e.Message();
    }
  }
  // A document that is no XML.
  try {
    // The element is never closed, so the XML parser itself fails. Its exception class is kept,
    // and the file name is still added to the message.
    Read("<animation>");
    ADD_FAILURE() << "no error";
  } catch (const EXMLReadError& e) {
    EXPECT_TRUE(e.Message().ends_with(inFile)) << e.Message();
  }
  // The errors of a frame's own model pass as they are.
  EXPECT_THROW(Read("<animation><frame time='0' url='missing.x3d'/></animation>"), EDownloadError);
  // The unclosed Shape is part of the animation file's own XML text. Only the class of the
  // exception is compared, not its message.
  EXPECT_THROW(Read("<animation><frame time='0'><X3D><Scene><Transform><Shape></Transform></Scene></X3D></frame>"
                    "</animation>"),
               EXMLReadError);
}

// A frame naming its own file, and two files naming each other, are refused at the second
// level instead of loading without end.
TEST(X3DLoadAnimFrames, RecursiveFramesAreRefused) {
  EnsureNodeClasses();
  TTempDir dir;
  dir.File("self.ostrel-anim-frames", "<animation><frame time='0' url='self.ostrel-anim-frames'/></animation>");
  dir.File("a.ostrel-anim-frames", "<animation><frame time='0' url='b.ostrel-anim-frames'/></animation>");
  dir.File("b.ostrel-anim-frames", "<animation><frame time='0' url='a.ostrel-anim-frames'/></animation>");
  // Repeated is the file named in the error. For the pair it is b, the first file reached through
  // a frame, and not a, with which the load began.
  const struct {
    const char* File;
    const char* Repeated;
  } cases[] = {{"self.ostrel-anim-frames", "self.ostrel-anim-frames"}, {"a.ostrel-anim-frames", "b.ostrel-anim-frames"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    try {
      LoadModelFromUrl(FileNameToUrl(dir.Name + c.File));
      ADD_FAILURE() << "no error";
    } catch (const EX3DError& e) {
      EXPECT_EQ(e.Message(), "Recursive model reference: " + FileNameToUrl(dir.Name + c.Repeated));
    }
    // The list of models being loaded must be empty again after the exception. An entry left
    // behind could make a later load of the same URL look recursive.
    EXPECT_EQ(LoadingModelUrls().Count(), 0);
  }
}

}  // namespace
}  // namespace ostrel
