// The node-class registry: registration errors, lookups by name, version and URN, the
// registration procedures of every component, and the node types of real files.
#include "x3d/nodes/X3DNodesManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cctype>
#include <set>

#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;

namespace {

// Turns the outcome of an action into text a test can compare. An EX3DError gives its message;
// when nothing is thrown the result is "no error", so a missing error shows up as a plain
// mismatch. An exception of another type is not caught here and fails the test that called.
std::string ErrorOf(auto action) {
  try {
    action();
  } catch (const EX3DError& e) {
    return e.what();
  }
  return "no error";
}

// Gives the process's registry every class, by the registration procedures in start-up
// order, for the duration of a test.
class TAllRegistered {
public:
  // The registry is emptied first because it belongs to the whole process: classes left in it by
  // an earlier test would make the first repeated registration raise "already registered".
  TAllRegistered() {
    FinalizeNodesManager();
    for (const TX3DNodeRegistration& r : X3DNodeRegistrations()) r.Register();
  }
  // Leaves the registry empty again, so a later test does not depend on this one having run.
  ~TAllRegistered() { FinalizeNodesManager(); }
};

const TX3DVersion VRML1{1, 0}, VRML2{2, 0}, X3D33{3, 3}, X3D4{4, 0};

}  // namespace

TEST(X3DNodesManager, RegistrationErrors) {
  TNodesManager m;
  m.RegisterNodeClass(TX3DNodeClass::Of<TBoxNode>());
  // A second registration of the same class is an error, not a silent no-op.
  EXPECT_EQ(ErrorOf([&] { m.RegisterNodeClass(TX3DNodeClass::Of<TBoxNode>()); }),
            "Class TBoxNode was already registered in TNodesManager");
  // An internal base has no type name.
  EXPECT_EQ(ErrorOf([&] { m.RegisterNodeClass(TX3DNodeClass::Of<TAbstractGroupingNode>()); }),
            "Class TAbstractGroupingNode has empty ClassX3DType so it cannot be registered in TNodesManager");
  EXPECT_EQ(ErrorOf([&] { m.RegisterNodeClass(TX3DNodeClass::Of<TX3DNode>()); }),
            "Class TX3DNode has empty ClassX3DType so it cannot be registered in TNodesManager");
  // Nothing was added by the failed calls; a list stops at its first error.
  EXPECT_EQ(m.RegisteredCount(), 1);
  // The list is taken in order: Sphere goes in, Box raises because it is already there, and Cone
  // is not reached. What was added before the error stays, so the count goes from 1 to 2 and the
  // lookup of Cone finds nothing.
  EXPECT_EQ(ErrorOf([&] {
              m.RegisterNodeClasses({TX3DNodeClass::Of<TSphereNode>(), TX3DNodeClass::Of<TBoxNode>(),
                                     TX3DNodeClass::Of<TConeNode>()});
            }),
            "Class TBoxNode was already registered in TNodesManager");
  EXPECT_EQ(m.RegisteredCount(), 2);
  // Indices follow the order of registration from 0, so Box is 0 and Sphere is 1.
  EXPECT_EQ(m.RegisteredName(1), "Sphere");
  EXPECT_EQ(m.X3DTypeToClass("Cone", X3D33), nullptr);
}

// A lookup goes by type name and version together, and the order of registration decides when
// several classes of one name accept the version. The expected values are class-info pointers,
// compared by identity; nullptr stands for "no such type".
TEST(X3DNodesManager, LookupsByNameAndVersion) {
  struct TCase {
    const char* Name;
    TX3DVersion Version;
    const TClassInfo* Expected;
  };
  TNodesManager m;
  // VRML 1.0 first, as at start-up.
  m.RegisterNodeClasses({TX3DNodeClass::Of<TGroupNode_1>(), TX3DNodeClass::Of<TNurbsCurveNode_2>(),
                         TX3DNodeClass::Of<TLODNode_1>(), TX3DNodeClass::Of<TLODNode>(),
                         TX3DNodeClass::Of<TGroupNode>(), TX3DNodeClass::Of<TBoxNode>(),
                         TX3DNodeClass::Of<TNurbsCurveNode>(), TX3DNodeClass::Of<TTransformNode>()});
  // Names are matched exactly, so "box" and "BOX" do not find Box. Version 0.0 gets the same Group
  // class as VRML 1.0.
  const TCase cases[] = {
      {"Group", VRML1, &TGroupNode_1::StaticClass()},
      {"Group", VRML2, &TGroupNode::StaticClass()},
      {"Group", X3D33, &TGroupNode::StaticClass()},
      {"Group", {0, 0}, &TGroupNode_1::StaticClass()},  // Inventor
      {"NurbsCurve", VRML2, &TNurbsCurveNode_2::StaticClass()},
      {"NurbsCurve", X3D4, &TNurbsCurveNode::StaticClass()},
      // Both LOD classes serve VRML 1.0: the first registered answers.
      {"LOD", VRML1, &TLODNode_1::StaticClass()},
      {"LOD", X3D33, &TLODNode::StaticClass()},
      {"Box", X3D33, &TBoxNode::StaticClass()},
      {"Box", VRML1, &TBoxNode::StaticClass()},  // Box accepts every version
      {"box", X3D33, nullptr},
      {"BOX", X3D33, nullptr},
      {"Transform", VRML1, nullptr},  // the VRML 1.0 Transform is not registered here
      {"", X3D33, nullptr},
      {"Sphere", X3D33, nullptr},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(m.X3DTypeToClass(c.Name, c.Version), c.Expected) << c.Name << " " << c.Version.Major;

  // Registered the other way round, the X3D LOD (any version) serves VRML 1.0 too.
  TNodesManager reversed;
  // Same two classes as above, opposite order: the answer for VRML 1.0 changes from TLODNode_1 to
  // TLODNode. This is why the VRML 1.0 classes have to be registered before the later ones.
  reversed.RegisterNodeClasses({TX3DNodeClass::Of<TLODNode>(), TX3DNodeClass::Of<TLODNode_1>()});
  EXPECT_EQ(reversed.X3DTypeToClass("LOD", VRML1), &TLODNode::StaticClass());
}

// A URN is a known prefix followed by a type name, and the name is then looked up for the version
// like any other. So one URN gives TTransformNode for 3.3 and TTransformNode_1 for 1.0.
TEST(X3DNodesManager, LookupsByURN) {
  TNodesManager m;
  m.RegisterNodeClasses({TX3DNodeClass::Of<TTransformNode_1>(), TX3DNodeClass::Of<TTransformNode>()});
  struct TCase {
    const char* URN;
    TX3DVersion Version;
    const TClassInfo* Expected;
  };
  // Three prefixes are accepted here. Everything after the prefix counts as the name, so
  // "Transform#anchor" is not Transform; the prefix itself is case-sensitive, and a bare type name
  // is not a URN.
  const TCase cases[] = {
      {"urn:web3d:x3d:node:Transform", X3D33, &TTransformNode::StaticClass()},
      {"urn:web3d:x3d:node:Transform", VRML1, &TTransformNode_1::StaticClass()},
      {"urn:web3d:vrml97:node:Transform", VRML2, &TTransformNode::StaticClass()},
      {"urn:ostrel:node:Transform", X3D4, &TTransformNode::StaticClass()},
      {"urn:web3d:x3d:node:transform", X3D33, nullptr},
      {"urn:web3d:x3d:node:Transform#anchor", X3D33, nullptr},
      {"URN:web3d:x3d:node:Transform", X3D33, nullptr},
      {"urn:web3d:x3d:node:", X3D33, nullptr},
      {"urn:web3d:x3d:Transform", X3D33, nullptr},
      {"Transform", X3D33, nullptr},
      {"urn:other:node:Transform", X3D33, nullptr},
  };
  for (const TCase& c : cases) EXPECT_EQ(m.URNToClass(c.URN, c.Version), c.Expected) << c.URN;
}

// Every class is registered by its component's procedure, and creatable by name in the
// versions it serves.
TEST(X3DNodesManager, EveryComponentRegistersItsClasses) {
  // Has to live to the end of the test, since its destructor empties the registry that m refers
  // to.
  TAllRegistered all;
  TNodesManager& m = NodesManager();
  std::set<const TClassInfo*> registered;
  // A set keeps one entry for a class however often it is listed. Comparing both its size and
  // RegisteredCount() with the number of concrete classes therefore shows that no class is
  // missing, extra or listed twice.
  for (int32_t i = 0; i < m.RegisteredCount(); ++i) registered.insert(m.Registered(i).Info);
  size_t concrete = 0;
  // The generated table is the reference: a concrete class must be in the registry, and an
  // abstract one must not be, as it cannot be created from a file.
  for (const TX3DGeneratedNodeClass& c : X3DGeneratedNodeClasses())
    if (!c.Abstract) {
      ++concrete;
      EXPECT_TRUE(registered.contains(c.Class.Info)) << c.Name;
    } else {
      EXPECT_FALSE(registered.contains(c.Class.Info)) << c.Name;
    }
  EXPECT_EQ(registered.size(), concrete);
  EXPECT_EQ(static_cast<size_t>(m.RegisteredCount()), concrete);

  const TX3DVersion versions[] = {VRML1, VRML2, X3D33, X3D4};
  int created = 0;
  for (int32_t i = 0; i < m.RegisteredCount(); ++i) {
    const TX3DNodeClass& c = m.Registered(i);
    const std::string& name = m.RegisteredName(i);
    for (const TX3DVersion& v : versions) {
      const TClassInfo* found = m.X3DTypeToClass(name, v);
      // A class that serves the version need not be the one found, because an earlier class of the
      // same name may answer first. LOD for VRML 1.0 is such a case when both of its classes
      // accept it.
      if (c.ForVersion(v)) {
        // This class, or one of the same name registered before it.
        ASSERT_NE(found, nullptr) << name;
        bool earlier = found == c.Info;
        // Only indices below i count: a class registered later that took the name over would be an
        // error in the lookup order.
        for (int32_t j = 0; j < i && !earlier; ++j)
          earlier = m.Registered(j).Info == found && m.RegisteredName(j) == name;
        EXPECT_TRUE(earlier) << name << " " << v.Major;
      }
      // Runs also when c itself does not serve the version but a namesake does, so created counts
      // successful lookups, not distinct classes.
      if (found) {
        // The node must report the name it was looked up by, which ties the registry's name to the
        // class's own X3DType().
        NodeOwner<TX3DNode> node = TX3DNode::Create(*found, "N", "file:///x.wrl");
        EXPECT_EQ(node->X3DType(), name);
        EXPECT_EQ(node->Name(), "N");
        ++created;
      }
    }
  }
  // Guards against the loops passing because they had next to nothing to check.
  EXPECT_GT(created, 1000);
  // A few choices by version, as the tables give them.
  EXPECT_EQ(m.X3DTypeToClass("Cone", VRML1), &TConeNode_1::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("Cone", VRML2), &TConeNode::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("NurbsCurve", VRML2), &TNurbsCurveNode_2::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("NurbsCurve", X3D33), &TNurbsCurveNode::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("Group", VRML1), &TGroupNode_1::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("Transform", X3D4), &TTransformNode::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("ImageTexture", X3D33), &TImageTextureNode::StaticClass());
  EXPECT_EQ(m.X3DTypeToClass("TextureCoordinate", X3D33), &TTextureCoordinateNode::StaticClass());
  EXPECT_EQ(m.URNToClass("urn:web3d:x3d:node:Transform", X3D33), &TTransformNode::StaticClass());
}

// The node types of files nobody here wrote: each type that a scene of the book uses is
// registered for the scene's version.
TEST(X3DNodesManager, TypesOfTheSourcebookScenes) {
  // Scans the scene files with two small tokenizers instead of the engine's readers, so that an
  // unknown type is seen here by name and cannot be hidden by the way a reader treats it.
  const std::filesystem::path root = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d" / "vrml2sourcebook";
  // The scenes are shared test data that may be absent; the test is then skipped, not failed.
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no " << root;
  TAllRegistered all;
  // Classic: a word followed by "{" (comments, strings and PROTO names left out); XML: the
  // element names, less the statements of the encoding (comments and CDATA left out).
  const std::set<std::string> statements = {"X3D", "head", "meta", "component", "unit", "Scene", "ROUTE",
                                            "IMPORT", "EXPORT", "ProtoDeclare", "ExternProtoDeclare",
                                            "ProtoInterface", "ProtoBody", "ProtoInstance", "field",
                                            "fieldValue", "IS", "connect"};
  // The cast is needed because std::isalpha is undefined for negative values, which a plain char
  // can hold for bytes above 127, as in UTF-8 text.
  auto isWordStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Collects all the gaps before reporting, so each type and version gives one failure however
  // many files use it.
  std::map<std::string, std::set<std::string>> missing;  // "type (version)" -> files
  int files = 0, names = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".wrl" && ext != ".x3dv" && ext != ".x3d") continue;
    std::ifstream in(entry.path());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stands when no version is read from the file's header.
    TX3DVersion version{3, 0};
    std::vector<std::string> types;
    std::set<std::string> protos;
    if (ext == ".x3d") {
      const size_t x3d = text.find("<X3D");
      // The search starts at the X3D element, so the version of the XML declaration before it is
      // not taken. If there is no such element, x3d is npos and this find gives npos too.
      const size_t v = text.find("version=", x3d);
      // "version=" has 8 characters and a quote follows, so in version='3.3' the major digit is at
      // v + 9, the dot at v + 10 and the minor digit at v + 11.
      if (x3d != std::string::npos && v != std::string::npos && v + 12 < text.size())
        version = {text[v + 9] - '0', text[v + 11] - '0'};
      for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "<!--") == 0) {
          // Leaves i on the first character of "-->"; the loop goes on from there and finds no '<'
          // in the remainder. A comment that is not closed ends the scan of the file.
          i = text.find("-->", i);
          if (i == std::string::npos) break;
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
          i = text.find("]]>", i);
          if (i == std::string::npos) break;
        } else if (text[i] == '<' && i + 1 < text.size() && isWordStart(text[i + 1])) {
          size_t j = i + 1;
          while (j < text.size() && isWord(text[j])) ++j;
          const std::string element = text.substr(i + 1, j - i - 1);
          if (element == "ProtoDeclare" || element == "ExternProtoDeclare") {
            const size_t n = text.find("name=", j);
            // "name=" and its opening quote take 6 characters; the name runs to the next quote of
            // either kind.
            if (n != std::string::npos) protos.insert(text.substr(n + 6, text.find_first_of("'\"", n + 6) - n - 6));
          }
          if (!statements.contains(element)) types.push_back(element);
        }
      }
    } else {
      if (text.size() > 12 && (text.starts_with("#VRML V") || text.starts_with("#X3D V"))) {
        const size_t v = text.find('V') + 1;
        version = {text[v] - '0', text[v + 2] - '0'};
      }
      // The last word read, so that a name can be recognised by the PROTO or EXTERNPROTO before
      // it. Any character outside words, blanks, strings and comments clears it.
      std::string previous;
      for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
          // A backslash skips the character after it, so an escaped quote does not end the string.
          // An unclosed string runs past the end of the text, which ends the outer loop.
          for (++i; i < text.size() && text[i] != '"'; ++i)
            if (text[i] == '\\') ++i;
          ++i;
        } else if (c == '#') {
          while (i < text.size() && text[i] != '\n') ++i;
        } else if (isWordStart(c)) {
          size_t j = i;
          while (j < text.size() && isWord(text[j])) ++j;
          std::string word = text.substr(i, j - i);
          // Looks ahead over blanks without moving i. In "DEF T Shape {" the word T is followed by
          // Shape and is passed over, while Shape is followed by a brace and counts as a type.
          size_t k = j;
          while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
          // Tested before the brace, so a prototype's own name is not recorded as a node type
          // where it is declared.
          if (previous == "PROTO" || previous == "EXTERNPROTO") protos.insert(word);
          else if (k < text.size() && text[k] == '{') types.push_back(word);
          previous = std::move(word);
          i = j;
        } else {
          if (!std::isspace(static_cast<unsigned char>(c))) previous.clear();
          ++i;
        }
      }
    }
    ++files;
    // Filtering waits until the whole file is read, so a prototype is recognised wherever its
    // declaration stands. The names hold for this file alone.
    for (const std::string& t : types) {
      if (protos.contains(t)) continue;
      ++names;
      if (!NodesManager().X3DTypeToClass(t, version))
        missing[t + " (" + std::to_string(version.Major) + "." + std::to_string(version.Minor) + ")"].insert(
            entry.path().filename().string());
    }
  }
  // Lower bounds that fail if the folder is nearly empty or the scan stops recognising types;
  // without them an empty result would pass.
  EXPECT_GT(files, 700);
  EXPECT_GT(names, 5000);
  // Each entry was created by inserting a file name, so begin() is valid. A type missing in three
  // files prints the first name and "and 2 more".
  for (const auto& [type, where] : missing) ADD_FAILURE() << type << " in " << *where.begin() << " and "
                                                          << where.size() - 1 << " more";
}

TEST(X3DNodesManager, StartUpRegistersEveryComponent) {
  InitializeX3DNodeClasses();
  EXPECT_EQ(NodesManager().X3DTypeToClass("Transform", X3D33), &TTransformNode::StaticClass());
  EXPECT_EQ(NodesManager().X3DTypeToClass("Separator", VRML1), &TSeparatorNode_1::StaticClass());
  EXPECT_EQ(NodesManager().RegisteredName(0), "IndexedTriangleMesh");  // Inventor first
  // Material has a class of its own for VRML 1.0, while the state's Normal uses the class shared
  // with later versions.
  EXPECT_EQ(VRML1StateNodeClass(TVRML1StateNode::vsMaterial), &TMaterialNode_1::StaticClass());
  EXPECT_EQ(VRML1StateNodeClass(TVRML1StateNode::vsNormal), &TNormalNode::StaticClass());
  FinalizeX3DNodeClasses();
  // The matching finalization empties the registry, so a later start-up can register the same
  // classes again.
  EXPECT_EQ(NodesManager().RegisteredCount(), 0);
}

// Without the x3d folder's start-up nothing is registered: reading a file, looking a class up
// by name and the classic and XML readers say that the engine is not started, instead of
// reading every node as unknown.
TEST(X3DNodesManager, WorkWithoutTheStartUpRaisesNotStarted) {
  // An earlier test may have left classes behind, and the checks below need an empty registry.
  FinalizeNodesManager();
  const std::string message =
      "The X3D node classes are not registered: the engine is not started (create a TOstrelEngineScope first, "
      "or run the x3d folder's start-up list)";
  // The returned pointer is a temporary that lives to the end of the full expression, so
  // *stream(...) stays valid for the whole load call.
  auto stream = [](const std::string& text) { return std::make_unique<TStringStream>(text); };
  EXPECT_EQ(ErrorOf([&] { NodesManager().X3DTypeToClass("Group", X3D33); }), message);
  EXPECT_EQ(ErrorOf([&] { CheckX3DStarted(); }), message);
  // The text holds no node at all, so the error comes from the reader's own check and not from a
  // lookup of some type.
  EXPECT_EQ(ErrorOf([&] { LoadX3DClassic(*stream("#X3D V3.3 utf8\n"), "file:///a.x3dv"); }), message);
  EXPECT_EQ(ErrorOf([&] { LoadX3DXml(*stream("<X3D version='3.3'><Scene/></X3D>"), "file:///a.x3d"); }), message);
  EXPECT_EQ(ErrorOf([&] { LoadModelFromStream(*stream("#VRML V2.0 utf8\nGroup {}\n"), "file:///a.wrl", "model/vrml"); }),
            message);
  // ErrorOf keeps only the message, so the class name is checked separately. That the call throws
  // at all is already covered by the message check above.
  try {
    CheckX3DStarted();
  } catch (const EX3DError& e) {
    EXPECT_STREQ(e.ClassName(), "EX3DNotStarted");
  }
  // Started, the same reads work.
  InitializeX3DNodes();
  EXPECT_NO_THROW(CheckX3DStarted());
  NodeOwner<TX3DRootNode> root = LoadX3DClassic(*stream("#X3D V3.3 utf8\nGroup {}\n"), "file:///a.x3dv");
  EXPECT_TRUE(root->FdChildren->Items(0)->Is<TGroupNode>());
  // Releases the nodes while the x3d folder is still started; left to the end of the scope, the
  // tree would be destroyed after FinalizeX3DNodes().
  root = {};
  FinalizeX3DNodes();
}
