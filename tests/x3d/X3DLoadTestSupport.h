// Helpers of the reader and writer tests: reading and writing text in memory, and the graph
// comparer (two graphs are equal when their nodes match field by field, with shared nodes
// shared alike).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "X3DTestSupport.h"
#include "base/OstrelClasses.h"
#include "images/OstrelImages.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::x3d_tests {

// The node classes registered (other tests of the binary free the registry).
inline void EnsureNodeClasses() {
  if (NodesManager().RegisteredCount() == 0) InitializeX3DNodeClasses();
  if (!X3DFieldsManager().X3DTypeToClass("MFNode"))
    X3DFieldsManager().RegisterClasses({&TSFNode::StaticClass(), &TMFNode::StaticClass()});
}

// Registers "DeclTest", a node class that accepts every interface declaration and keeps CDATA
// in its "url" field (X3DLoadClassicTest.cpp).
void EnsureDeclarationTestNode();

inline std::unique_ptr<TMemoryStream> StreamOfText(std::string_view text) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(text.data(), static_cast<int64_t>(text.size()));
  stream->SetPosition(0);
  return stream;
}

// A 1 x 2 RGB image, its bottom pixel red and its top one blue: which way up a texture
// loaded. Saved as `url` (a file URL or name; the format from its extension).
inline std::unique_ptr<TRGBImage> MarkedImage() {
  auto image = std::make_unique<TRGBImage>(1, 2);
  *image->PixelPtr(0, 0) = TVector3Byte(255, 0, 0);
  *image->PixelPtr(0, 1) = TVector3Byte(0, 0, 255);
  return image;
}
inline void SaveMarkedImage(std::string_view url) { SaveImage(*MarkedImage(), url); }

// The bottom-left pixel of the image `texture` loads (loading it now): "red", "blue",
// "other", or "no image" when nothing loaded.
inline std::string BottomLeftOfTexture(TAbstractTexture2DNode& texture) {
  const TEncodedImage* image = texture.GetTextureImage();
  const auto* colors = dynamic_cast<const TOstrelImage*>(image);
  if (!colors || colors->Width() == 0 || colors->Height() == 0) return "no image";
  const TVector4 c = colors->GetColors(0, 0);
  if (c.X() > 0.9f && c.Y() < 0.1f && c.Z() < 0.1f) return "red";
  if (c.X() < 0.1f && c.Y() < 0.1f && c.Z() > 0.9f) return "blue";
  return "other";
}

inline NodeOwner<TX3DRootNode> LoadClassicText(std::string_view text, const std::string& baseUrl = "file:///t/a.x3dv") {
  auto stream = StreamOfText(text);
  return LoadX3DClassic(*stream, baseUrl);
}

inline NodeOwner<TX3DRootNode> LoadXmlText(std::string_view text, const std::string& baseUrl = "file:///t/a.x3d") {
  auto stream = StreamOfText(text);
  return LoadX3DXml(*stream, baseUrl);
}

inline std::string StreamText(TMemoryStream& stream) {
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.Read(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

inline std::string SaveText(TX3DRootNode& root, TX3DFileEncoding encoding) {
  TMemoryStream stream;
  SaveX3D(root, stream, encoding);
  return StreamText(stream);
}

// One node written alone with a fresh writer's names.
inline std::string NodeText(TX3DNode& node, TX3DFileEncoding encoding, TX3DVersion version = {3, 3}) {
  TMemoryStream stream;
  {
    TX3DWriterNames writer(&stream, version, encoding);
    node.SaveToStream(writer);
    writer.Flush();
  }
  return StreamText(stream);
}

// The base of the reader tests: node classes registered, warnings caught.
class TX3DReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureNodeClasses();
    EnsureDeclarationTestNode();
  }
  // How many warnings contain `text`.
  int WarningsWith(std::string_view text) const {
    int n = 0;
    for (const TWarning& w : Catcher.Warnings) n += w.Message.find(text) != std::string::npos;
    return n;
  }
  std::string AllWarnings() const {
    std::string all;
    for (const TWarning& w : Catcher.Warnings) all += w.Category + ": " + w.Message + "\n";
    return all;
  }
  TWarningCatcher Catcher;
};

// Compares graphs node by node. Difference() names the first mismatch.
class TGraphComparer {
public:
  bool Equal(TX3DNode* a, TX3DNode* b) {
    if (!a || !b) return Fail(a == b, "one node is null");
    const auto found = FPairs.find(a);
    if (found != FPairs.end()) return Fail(found->second == b, "sharing differs at " + a->NiceName());
    const auto back = FBack.find(b);
    if (back != FBack.end()) return Fail(false, "sharing differs at " + b->NiceName());
    FPairs.emplace(a, b);
    FBack.emplace(b, a);
    if (a->X3DType() != b->X3DType()) return Fail(false, "type " + a->X3DType() + " vs " + b->X3DType());
    if (a->Name() != b->Name()) return Fail(false, "name " + a->Name() + " vs " + b->Name());
    if (a->FieldsCount() != b->FieldsCount()) return Fail(false, "field count of " + a->NiceName());
    if (a->VRML1ChildrenCount() != b->VRML1ChildrenCount()) return Fail(false, "children of " + a->NiceName());
    for (int32_t i = 0; i < a->VRML1ChildrenCount(); ++i)
      if (!Equal(a->VRML1Children(i), b->VRML1Children(i))) return false;
    for (int32_t i = 0; i < a->FieldsCount(); ++i) {
      TX3DField* fa = a->Fields(i);
      TX3DField* fb = b->Fields(i);
      if (auto* sa = dynamic_cast<TSFNode*>(fa)) {
        auto* sb = dynamic_cast<TSFNode*>(fb);
        if (!sb) return Fail(false, "field class of " + fa->NiceName());
        if (sa->WeakLink()) continue;
        if (!Equal(sa->Value(), sb->Value())) return false;
      } else if (auto* ma = dynamic_cast<TMFNode*>(fa)) {
        auto* mb = dynamic_cast<TMFNode*>(fb);
        if (!mb || ma->Count() != mb->Count()) return Fail(false, "items of " + fa->NiceName());
        for (int64_t j = 0; j < ma->Count(); ++j)
          if (!Equal(ma->Items(j), mb->Items(j))) return false;
      } else if (!fa->EqualsField(*fb)) {
        return Fail(false, "value of " + fa->NiceName());
      }
    }
    return true;
  }
  const std::string& Difference() const { return FDifference; }

private:
  bool Fail(bool ok, const std::string& what) {
    if (!ok && FDifference.empty()) FDifference = what;
    return ok;
  }
  std::unordered_map<TX3DNode*, TX3DNode*> FPairs, FBack;
  std::string FDifference;
};

// One scene written in both encodings, and what must hold of the graph it reads into.
struct TSceneInBothEncodings {
  const char* Name;
  const char* Classic;  // X3D classic encoding
  const char* Xml;
  void (*Check)(TX3DRootNode& root);
};

// The scene read from each encoding (without a warning, both times passing Check, the two
// graphs equal), written in both encodings and read back: again without a warning, to a
// graph equal to the one written, which writes the classic text that the first reading
// wrote (with the same version, X3D 3.3).
inline void ExpectSceneInBothEncodings(const TSceneInBothEncodings& scene) {
  SCOPED_TRACE(scene.Name);
  const auto read = [](const std::string& text, bool xml) {
    TWarningCatcher catcher;
    NodeOwner<TX3DRootNode> root = xml ? LoadXmlText(text) : LoadClassicText(text);
    std::string warnings;
    for (const TWarning& w : catcher.Warnings) warnings += w.Category + ": " + w.Message + "\n";
    EXPECT_EQ(warnings, "") << (xml ? "XML" : "classic") << ":\n" << text;
    return root;
  };
  const auto save = [](TX3DRootNode& root, TX3DFileEncoding encoding) {
    TMemoryStream stream;
    TWarningCatcher catcher;
    SaveX3D(root, stream, encoding, {3, 3});
    EXPECT_EQ(catcher.Warnings.size(), 0u) << (catcher.Warnings.empty() ? "" : catcher.Warnings[0].Message);
    return StreamText(stream);
  };
  NodeOwner<TX3DRootNode> fromClassic = read(scene.Classic, false), fromXml = read(scene.Xml, true);
  TGraphComparer encodings;
  EXPECT_TRUE(encodings.Equal(fromClassic.get(), fromXml.get())) << encodings.Difference();
  // (Check may send events: it runs on a graph once nothing more is compared with it.)
  for (TX3DRootNode* root : {fromClassic.get(), fromXml.get()}) {
    const std::string classic = save(*root, TX3DFileEncoding::feClassic);
    for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
      const bool xml = encoding == TX3DFileEncoding::feXml;
      const std::string written = xml ? save(*root, encoding) : classic;
      NodeOwner<TX3DRootNode> back = read(written, xml);
      TGraphComparer comparer;
      EXPECT_TRUE(comparer.Equal(root, back.get())) << comparer.Difference() << "\n" << written;
      EXPECT_EQ(save(*back, TX3DFileEncoding::feClassic), classic) << written;
      scene.Check(*back);
    }
    scene.Check(*root);
  }
}

}  // namespace ostrel::x3d_tests
