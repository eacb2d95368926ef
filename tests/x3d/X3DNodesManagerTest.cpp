// The node-class registry: registration errors, lookups by name, version and URN, the
// registration procedures of every component, and the node types of real files.
#include "x3d/nodes/X3DNodesManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;

namespace {

std::string ErrorOf(auto action) {
  try {
    action();
  } catch (const ENodesManagerError& e) {
    return e.what();
  }
  return "no error";
}

// Gives the process's registry every class, by the registration procedures in start-up
// order, for the duration of a test.
class TAllRegistered {
public:
  TAllRegistered() {
    FinalizeNodesManager();
    for (const TX3DNodeRegistration& r : X3DNodeRegistrations()) r.Register();
  }
  ~TAllRegistered() { FinalizeNodesManager(); }
};

const TX3DVersion VRML1{1, 0}, VRML2{2, 0}, X3D33{3, 3}, X3D4{4, 0};

}  // namespace

TEST(X3DNodesManager, RegistrationErrors) {
  TNodesManager m;
  m.RegisterNodeClass(TX3DNodeClass::Of<TBoxNode>());
  EXPECT_EQ(ErrorOf([&] { m.RegisterNodeClass(TX3DNodeClass::Of<TBoxNode>()); }),
            "Class TBoxNode was already registered in TNodesManager");
  // An internal base has no type name.
  EXPECT_EQ(ErrorOf([&] { m.RegisterNodeClass(TX3DNodeClass::Of<TAbstractGroupingNode>()); }),
            "Class TAbstractGroupingNode has empty ClassX3DType so it cannot be registered in TNodesManager");
  EXPECT_EQ(ErrorOf([&] { m.RegisterNodeClass(TX3DNodeClass::Of<TX3DNode>()); }),
            "Class TX3DNode has empty ClassX3DType so it cannot be registered in TNodesManager");
  // Nothing was added by the failed calls; a list stops at its first error.
  EXPECT_EQ(m.RegisteredCount(), 1);
  EXPECT_EQ(ErrorOf([&] {
              m.RegisterNodeClasses({TX3DNodeClass::Of<TSphereNode>(), TX3DNodeClass::Of<TBoxNode>(),
                                     TX3DNodeClass::Of<TConeNode>()});
            }),
            "Class TBoxNode was already registered in TNodesManager");
  EXPECT_EQ(m.RegisteredCount(), 2);
  EXPECT_EQ(m.RegisteredName(1), "Sphere");
  EXPECT_EQ(m.X3DTypeToClass("Cone", X3D33), nullptr);
}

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
  reversed.RegisterNodeClasses({TX3DNodeClass::Of<TLODNode>(), TX3DNodeClass::Of<TLODNode_1>()});
  EXPECT_EQ(reversed.X3DTypeToClass("LOD", VRML1), &TLODNode::StaticClass());
}

TEST(X3DNodesManager, LookupsByURN) {
  TNodesManager m;
  m.RegisterNodeClasses({TX3DNodeClass::Of<TTransformNode_1>(), TX3DNodeClass::Of<TTransformNode>()});
  struct TCase {
    const char* URN;
    TX3DVersion Version;
    const TClassInfo* Expected;
  };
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
  TAllRegistered all;
  TNodesManager& m = NodesManager();
  std::set<const TClassInfo*> registered;
  for (int32_t i = 0; i < m.RegisteredCount(); ++i) registered.insert(m.Registered(i).Info);
  size_t concrete = 0;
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
      if (c.ForVersion(v)) {
        // This class, or one of the same name registered before it.
        ASSERT_NE(found, nullptr) << name;
        bool earlier = found == c.Info;
        for (int32_t j = 0; j < i && !earlier; ++j)
          earlier = m.Registered(j).Info == found && m.RegisteredName(j) == name;
        EXPECT_TRUE(earlier) << name << " " << v.Major;
      }
      if (found) {
        NodeOwner<TX3DNode> node = TX3DNode::Create(*found, "N", "file:///x.wrl");
        EXPECT_EQ(node->X3DType(), name);
        EXPECT_EQ(node->Name(), "N");
        ++created;
      }
    }
  }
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
  const std::filesystem::path root = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d" / "vrml2sourcebook";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no " << root;
  TAllRegistered all;
  // Classic: a word followed by "{" (comments, strings and PROTO names left out); XML: the
  // element names, less the statements of the encoding.
  const std::regex classicNode(R"(([A-Za-z_][A-Za-z0-9_]*)\s*\{)");
  const std::regex protoName(R"((?:EXTERN)?PROTO\s+([A-Za-z_][A-Za-z0-9_]*))");
  const std::regex xmlElement(R"(<([A-Za-z][A-Za-z0-9]*))");
  const std::regex protoDeclare(R"(<(?:Extern)?ProtoDeclare[^>]*\sname=['"]([^'"]+))");
  const std::set<std::string> statements = {"X3D", "head", "meta", "component", "unit", "Scene", "ROUTE",
                                            "IMPORT", "EXPORT", "ProtoDeclare", "ExternProtoDeclare",
                                            "ProtoInterface", "ProtoBody", "ProtoInstance", "field",
                                            "fieldValue", "IS", "connect"};
  std::map<std::string, std::set<std::string>> missing;  // "type (version)" -> files
  int files = 0, names = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".wrl" && ext != ".x3dv" && ext != ".x3d") continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TX3DVersion version{3, 0};
    std::vector<std::string> types;
    std::set<std::string> protos;
    if (ext == ".x3d") {
      std::smatch m;
      if (std::regex_search(text, m, std::regex(R"(<X3D[^>]*version=['"](\d)\.(\d))")))
        version = {std::stoi(m[1]), std::stoi(m[2])};
      for (auto it = std::sregex_iterator(text.begin(), text.end(), protoDeclare); it != std::sregex_iterator(); ++it)
        protos.insert((*it)[1]);
      // Comments and CDATA sections hold no elements.
      text = std::regex_replace(text, std::regex(R"(<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>)"), "");
      for (auto it = std::sregex_iterator(text.begin(), text.end(), xmlElement); it != std::sregex_iterator(); ++it)
        if (!statements.contains((*it)[1])) types.push_back((*it)[1]);
    } else {
      std::smatch m;
      if (std::regex_search(text, m, std::regex(R"(^#(?:VRML|X3D) V(\d)\.(\d))")))
        version = {std::stoi(m[1]), std::stoi(m[2])};
      // Strings and comments out (a string may hold '#', a comment '"').
      std::string plain;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
          for (++i; i < text.size() && text[i] != '"'; ++i)
            if (text[i] == '\\') ++i;
        } else if (text[i] == '#') {
          while (i < text.size() && text[i] != '\n') ++i;
          plain += '\n';
        } else {
          plain += text[i];
        }
      }
      for (auto it = std::sregex_iterator(plain.begin(), plain.end(), protoName); it != std::sregex_iterator(); ++it)
        protos.insert((*it)[1]);
      for (auto it = std::sregex_iterator(plain.begin(), plain.end(), classicNode); it != std::sregex_iterator(); ++it)
        types.push_back((*it)[1]);
    }
    ++files;
    for (const std::string& t : types) {
      if (protos.contains(t)) continue;
      ++names;
      if (!NodesManager().X3DTypeToClass(t, version))
        missing[t + " (" + std::to_string(version.Major) + "." + std::to_string(version.Minor) + ")"].insert(
            entry.path().filename().string());
    }
  }
  EXPECT_GT(files, 700);
  EXPECT_GT(names, 5000);
  for (const auto& [type, where] : missing) ADD_FAILURE() << type << " in " << *where.begin() << " and "
                                                          << where.size() - 1 << " more";
}
