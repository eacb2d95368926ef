// Every registered node class written from its defaults: in each encoding its version can
// express, the node is written with no field (except those whose default cannot be stored),
// and a file of that version holding it reads back equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "X3DLoadTestSupport.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel::x3d_tests {
namespace {

// The versions a class is written at: those of the list at which the registry answers the
// class itself for its type name (a class that an earlier one of its name shadows at a
// version is not read back as itself there). VRML 1.0 (and Inventor, which reads the same
// classes), VRML 97, X3D 3 and 4.
constexpr TX3DVersion TableVersions[] = {{1, 0}, {2, 0}, {3, 3}, {4, 0}};

std::vector<TX3DVersion> VersionsFor(int32_t index) {
  std::vector<TX3DVersion> versions;
  for (const TX3DVersion& v : TableVersions)
    if (NodesManager().X3DTypeToClass(NodesManager().RegisteredName(index), v) == NodesManager().Registered(index).Info)
      versions.push_back(v);
  return versions;
}

// The fields that a default node writes all the same: an image and a VRML 1.0 bit mask have
// no stored default, a list remembers a default of at most one item, and a class may start
// a field with a value other than its declared default (the `global` of point and spot
// lights).
std::set<std::string> AlwaysWritten(TX3DNode& node, const TX3DVersion& version) {
  std::set<std::string> names;
  for (int32_t i = 0; i < node.FieldsCount(); ++i) {
    TX3DField* field = node.Fields(i);
    const auto* list = dynamic_cast<const TX3DMultField*>(field);
    const bool noDefault = dynamic_cast<const TSFImage*>(field) || dynamic_cast<const TSFBitMask*>(field);
    const bool startsOffDefault = dynamic_cast<const TSFBool*>(field) && !field->EqualsDefaultValue();
    if ((noDefault || startsOffDefault || (list && list->Count() >= 2)) &&
        !field->NameForVersion(version.Major).empty())
      names.insert(field->NameForVersion(version.Major));
  }
  return names;
}

// The field names a node's text writes: the first word of each line one level in (classic),
// the attribute names one level in (XML).
std::set<std::string> WrittenFields(const std::string& text, TX3DFileEncoding encoding) {
  std::set<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
    const size_t stop = line.find_first_of(encoding == TX3DFileEncoding::feXml ? "=" : " ", 1);
    const std::string word = line.substr(1, stop == std::string::npos ? std::string::npos : stop - 1);
    if (!word.empty() && (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) names.insert(word);
  }
  return names;
}

std::string ListText(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return text.empty() ? "none" : text;
}

std::string VersionText(const TX3DVersion& v, TX3DFileEncoding encoding) {
  return (encoding == TX3DFileEncoding::feXml ? "XML " : "classic ") + std::to_string(v.Major) + "." +
         std::to_string(v.Minor);
}

// A root to be written at `version`.
NodeOwner<TX3DRootNode> RootOf(const TX3DVersion& version) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>("", "file:///t/a.x3d");
  root->SetHasForceVersion(true);
  root->SetForceVersion(version);
  return root;
}

// Writes `root` and reads it back; true when it reads without a warning (other than the
// top-level check's), every node as its own class, and equal to what was written. `problem`
// tells what went wrong.
bool RoundTrip(TX3DRootNode& root, TX3DFileEncoding encoding, std::string& problem) {
  const std::string file = SaveText(root, encoding);
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> back;
  try {
    back = encoding == TX3DFileEncoding::feXml ? LoadXmlText(file) : LoadClassicText(file);
  } catch (const std::exception& e) {
    problem = std::string("reading back raised ") + e.what();
  }
  for (const TWarning& w : warnings.Warnings)
    if (problem.empty() && w.Message.find("is not allowed at the top level") == std::string::npos)
      problem = "reading back warned " + w.Message;
  if (problem.empty() && back->FdChildren->Count() != root.FdChildren->Count())
    problem = "read back " + std::to_string(back->FdChildren->Count()) + " nodes";
  for (int64_t i = 0; problem.empty() && i < root.FdChildren->Count(); ++i)
    if (&back->FdChildren->Items(i)->ClassInfo() != &root.FdChildren->Items(i)->ClassInfo())
      problem = std::string("read back as ") + back->FdChildren->Items(i)->ClassName();
  TGraphComparer comparer;
  if (problem.empty() && !comparer.Equal(&root, back.get())) problem = "read back differs: " + comparer.Difference();
  if (!problem.empty() && root.FdChildren->Count() == 1) problem += "\n" + file;
  return problem.empty();
}

TEST(X3DNodesSaveDefaults, EveryClassWritesNoFieldAndReadsBackEqual) {
  EnsureNodeClasses();
  std::vector<std::string> problems;
  // One file of default nodes per version and encoding: classic at every version, XML at the
  // X3D ones; each class in every file of a version that reads it.
  struct TFile {
    TX3DVersion Version;
    TX3DFileEncoding Encoding;
    NodeOwner<TX3DRootNode> Root;
  };
  std::vector<TFile> files;
  for (const TX3DVersion& v : TableVersions) {
    files.push_back({v, TX3DFileEncoding::feClassic, RootOf(v)});
    if (v.Major >= 3) files.push_back({v, TX3DFileEncoding::feXml, RootOf(v)});
  }
  for (int32_t i = 0; i < NodesManager().RegisteredCount(); ++i) {
    const std::string type = NodesManager().RegisteredName(i);
    const TClassInfo* info = NodesManager().Registered(i).Info;
    const std::string where = std::string(info->Name) + " (" + type + ")";
    const std::vector<TX3DVersion> versions = VersionsFor(i);
    if (versions.empty()) problems.push_back(where + ": no version reads this class");
    for (TFile& f : files) {
      if (std::find(versions.begin(), versions.end(), f.Version) == versions.end()) continue;
      TX3DNode* node = TX3DNode::Create(*info).release();
      f.Root->FdChildren->Add(node);
      // The node alone: no field written but those without a stored default.
      const std::string text = NodeText(*node, f.Encoding, f.Version);
      const std::set<std::string> expected = AlwaysWritten(*node, f.Version);
      const std::set<std::string> got = WrittenFields(text, f.Encoding);
      const std::string bare = f.Encoding == TX3DFileEncoding::feXml ? "<" + type + " />\r\n" : type + " {\r\n}\r\n";
      if (got != expected || (expected.empty() && text != bare))
        problems.push_back(where + " " + VersionText(f.Version, f.Encoding) + ": writes " + ListText(got) +
                           ", expected " + ListText(expected) + "\n" + text);
    }
  }
  // When a file does not read back equal, each of its classes alone tells which.
  for (TFile& f : files) {
    std::string problem;
    if (RoundTrip(*f.Root, f.Encoding, problem)) continue;
    bool named = false;
    for (int64_t i = 0; i < f.Root->FdChildren->Count(); ++i) {
      const TClassInfo& info = f.Root->FdChildren->Items(i)->ClassInfo();
      NodeOwner<TX3DRootNode> single = RootOf(f.Version);
      single->FdChildren->Add(TX3DNode::Create(info).release());
      std::string why;
      if (!RoundTrip(*single, f.Encoding, why)) {
        problems.push_back(std::string(info.Name) + " " + VersionText(f.Version, f.Encoding) + ": " + why);
        named = true;
      }
    }
    if (!named) problems.push_back(VersionText(f.Version, f.Encoding) + " file of every class: " + problem);
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_EQ(NodesManager().RegisteredCount(), 302) << "the concrete classes";
}

// The type and field names of every node class are plain names of the classic encoding: the
// writers, which encode what is not, write them as they are.
TEST(X3DNodesSaveDefaults, TypeAndFieldNamesAreWrittenAsTheyAre) {
  EnsureNodeClasses();
  for (int32_t i = 0; i < NodesManager().RegisteredCount(); ++i) {
    EXPECT_TRUE(IsValidX3DName(NodesManager().RegisteredName(i))) << NodesManager().RegisteredName(i);
    EXPECT_TRUE(IsXmlName(NodesManager().RegisteredName(i))) << NodesManager().RegisteredName(i);
    const NodeOwner<TX3DNode> node = TX3DNode::Create(*NodesManager().Registered(i).Info);
    for (int32_t f = 0; f < node->FieldsCount(); ++f)
      for (const TX3DVersion& v : TableVersions) {
        const std::string& name = node->Fields(f)->NameForVersion(v.Major);
        if (name.empty()) continue;
        EXPECT_TRUE(IsValidX3DName(name)) << node->NiceName() << " " << name;
        EXPECT_TRUE(IsXmlName(name)) << node->NiceName() << " " << name;
      }
  }
}

// Sets a field of class F that holds a value other than its declared default to that default;
// true when it did.
template <class F>
bool SetToDeclaredDefault(TX3DField* field) {
  auto* typed = dynamic_cast<F*>(field);
  if (!typed || !typed->DefaultValueExists() || typed->EqualsDefaultValue()) return false;
  typed->SetValue(typed->DefaultValue());
  return true;
}

// A field that a class's construction starts at a value other than its declared default (the
// `global` of point and spot lights is TRUE, its default FALSE) is written when it holds the
// declared default, so that it reads back so, in every encoding and version.
TEST(X3DNodesSaveDefaults, FieldsStartedOffTheirDefaultAreWrittenAtTheirDefault) {
  EnsureNodeClasses();
  int changed = 0;
  for (int32_t i = 0; i < NodesManager().RegisteredCount(); ++i) {
    const TClassInfo* info = NodesManager().Registered(i).Info;
    for (const TX3DVersion& v : VersionsFor(i)) {
      for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
        if (encoding == TX3DFileEncoding::feXml && v.Major < 3) continue;
        NodeOwner<TX3DRootNode> root = RootOf(v);
        TX3DNode* node = TX3DNode::Create(*info).release();
        root->FdChildren->Add(node);
        bool any = false;
        for (int32_t f = 0; f < node->FieldsCount(); ++f)
          any |= SetToDeclaredDefault<TSFBool>(node->Fields(f)) || SetToDeclaredDefault<TSFFloat>(node->Fields(f)) ||
                 SetToDeclaredDefault<TSFInt32>(node->Fields(f)) || SetToDeclaredDefault<TSFVec3f>(node->Fields(f));
        if (!any) continue;
        ++changed;
        std::string problem;
        EXPECT_TRUE(RoundTrip(*root, encoding, problem)) << info->Name << " " << VersionText(v, encoding) << ": " << problem;
      }
    }
  }
  EXPECT_GE(changed, 4) << "point and spot lights, in X3D and VRML 97";
}

}  // namespace
}  // namespace ostrel::x3d_tests
