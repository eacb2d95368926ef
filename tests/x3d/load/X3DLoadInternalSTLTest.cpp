// The STL reader: both forms, the choice between them, zero normals, and broken files.
#include "x3d/load/X3DLoadInternalSTL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TWarningCatcher;

// One triangle as both forms of the file describe it: a normal and three corners. BinarySTL writes
// the fields one by one, so padding in this struct would not reach the file.
struct TFacet {
  TVector3 Normal, V[3];
};

// A binary STL file: the 80-byte header (beginning with `headerText`), the count, the facets.
std::string BinarySTL(const std::vector<TFacet>& facets, std::string_view headerText = "binary",
                      int64_t declaredCount = -1) {
  std::string s(80, ' ');
  // Overwrites as many characters as it inserts, so the header stays 80 bytes long, provided
  // headerText is not longer than that.
  s.replace(0, headerText.size(), headerText);
  // A negative declaredCount means the true number of facets. The parameter has 64 bits so that
  // every 32-bit count, even 0xFFFFFFFF, can be told from that -1.
  const uint32_t count = declaredCount >= 0 ? static_cast<uint32_t>(declaredCount) : static_cast<uint32_t>(facets.size());
  // Copies the number as it lies in memory, which gives the little-endian order of the format only
  // on a little-endian machine. The same holds for the floats below.
  s.append(reinterpret_cast<const char*>(&count), 4);
  for (const TFacet& f : facets) {
    s.append(reinterpret_cast<const char*>(f.Normal.Data), 12);
    for (const TVector3& v : f.V) s.append(reinterpret_cast<const char*>(v.Data), 12);
    // The two attribute bytes complete a facet of 12 + 3 * 12 + 2 = 50 bytes. A file is thus 84 +
    // 50 * n bytes long: 134 for one facet, 184 for two.
    s.append(2, '\0');
  }
  return s;
}

struct TResult {
  NodeOwner<TX3DRootNode> Root;
  std::vector<TVector3> Points, Normals;
};

std::vector<TVector3> Items(const TVector3List& list) { return {list.L(), list.L() + list.Count()}; }

// Reads the bytes and copies points and normals out of the graph. The casts are unchecked and the
// first child is taken as given, so the reader has to build the whole shape even for a file
// without facets. Exceptions pass through to the caller.
TResult Load(const std::string& bytes) {
  auto stream = StreamOfText(bytes);
  TResult r;
  r.Root = LoadSTL(*stream, "file:///m/a.stl");
  auto* shape = static_cast<TShapeNode*>(r.Root->FdChildren->Items(0));
  auto* set = static_cast<TTriangleSetNode*>(shape->FdGeometry->Value());
  // The normals belong to faces, so there is one for every three points.
  EXPECT_FALSE(set->FdNormalPerVertex->Value());
  r.Points = Items(static_cast<TCoordinateNode*>(set->FdCoord->Value())->FdPoint->Items());
  r.Normals = Items(static_cast<TNormalNode*>(set->FdNormal->Value())->FdVector->Items());
  return r;
}

// For the second facet the edges from its first corner are (0 0 1) and (1 0 0), and their cross
// product is (0 1 0), which the reader has to put in place of the zero normal.
const TFacet Facets[] = {
    {{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {{0, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}},  // zero normal: the triangle's, (0 1 0)
};

// The same two facets as text, with the second one deliberately irregular: tabs, several words on
// a line, a CR LF, signs and exponents. Words must therefore be split at any white space and not
// by line. The name after "solid" has two words.
const char* const Ascii =
    "solid cube side\n"
    "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n"
    "    endloop\n  endfacet\n"
    "facet normal 0.0e0 +0 -0\touter loop vertex 0 0 0 vertex 0 0 1\r\nvertex 1.0E+000 0 0 endloop endfacet\n"
    "endsolid cube side\n";

// Compares exactly, without a tolerance, as all the numbers are whole. Points 1 and 4 are the
// second corners of the two triangles. A failed ASSERT leaves only this function, not the test
// that called it.
void ExpectTheTwoFacets(const TResult& r) {
  ASSERT_EQ(r.Points.size(), 6u);
  ASSERT_EQ(r.Normals.size(), 2u);
  EXPECT_TRUE(TVector3::PerfectlyEquals(r.Points[1], TVector3(1, 0, 0))) << (r.Points[1]).ToRawString();
  EXPECT_TRUE(TVector3::PerfectlyEquals(r.Points[4], TVector3(0, 0, 1))) << (r.Points[4]).ToRawString();
  EXPECT_TRUE(TVector3::PerfectlyEquals(r.Normals[0], TVector3(0, 0, 1))) << (r.Normals[0]).ToRawString();
  EXPECT_TRUE(TVector3::PerfectlyEquals(r.Normals[1], TVector3(0, 1, 0))) << (r.Normals[1]).ToRawString();
}

TEST(X3DLoadSTL, BothFormsGiveTheSameTriangles) {
  EnsureNodeClasses();
  ExpectTheTwoFacets(Load(BinarySTL({Facets[0], Facets[1]})));
  TWarningCatcher warnings;
  const TResult ascii = Load(Ascii);
  ExpectTheTwoFacets(ascii);
  EXPECT_TRUE(warnings.Warnings.empty());
  EXPECT_EQ(ascii.Root->ForceVersion(), (TX3DVersion{4, 0}));
  EXPECT_EQ(ascii.Root->BaseUrl(), "file:///m/a.stl");
}

// Many binary files begin with "solid": the exact size of a binary file decides.
TEST(X3DLoadSTL, BinaryFileBeginningWithSolidIsReadAsBinary) {
  EnsureNodeClasses();
  ExpectTheTwoFacets(Load(BinarySTL({Facets[0], Facets[1]}, "solid exported by a tool")));
  // Not of that size, it is read as ASCII: a warning and no facet.
  TWarningCatcher warnings;
  // One more byte makes 185 instead of 184, which no longer equals 84 + 50 * 2, so the word
  // "solid" at the start decides.
  const TResult r = Load(BinarySTL({Facets[0], Facets[1]}, "solid exported by a tool") + "x");
  EXPECT_EQ(r.Points.size(), 0u);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Category, "STL");
}

TEST(X3DLoadSTL, BrokenAsciiKeepsTheFacetsReadBefore) {
  EnsureNodeClasses();
  const std::string facet = "facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\n";
  struct TCase {
    std::string Text;
    // Counts complete facets only. In the row cut off before its second "endfacet" all three
    // corners were read, yet that facet is dropped and the count stays 1.
    int64_t Facets;
    const char* Warning;
  } cases[] = {
      {"solid a\n" + facet + "solid2\n", 1, "Unexpected word \"solid2\" in file, expected \"facet\" or \"endsolid\""},
      {"solid a\n" + facet + "facet normal 0 0 1 outer loop vertx", 1, "Unexpected word \"vertx\" in file, expected \"vertex\""},
      {"solid a\n" + facet + facet.substr(0, facet.find("endfacet")), 1, "Unexpected end of the file, expected \"endfacet\""},
      {"solid a\n" + facet + "facet normal 0 0 x", 1, "Unexpected word \"x\" in file, expected a number"},
      {"solid a\n" + facet + facet, 2, "Unexpected end of the file, expected \"endsolid\""},
      {"solid", 0, "Unexpected end of the file, expected \"endsolid\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    const TResult r = Load(c.Text);
    EXPECT_EQ(static_cast<int64_t>(r.Normals.size()), c.Facets);
    // Exactly one warning, because reading stops at the first problem.
    ASSERT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(warnings.Warnings[0].Message, c.Warning);
  }
}

TEST(X3DLoadSTL, BinaryCountsAreCheckedAgainstTheFile) {
  EnsureNodeClasses();
  // A header with a count of 0 is a valid file and no error.
  EXPECT_EQ(Load(BinarySTL({})).Points.size(), 0u);
  // Catches only EReadError, so an error of another class fails the test instead of being
  // compared.
  auto message = [](const std::string& bytes) {
    try {
      Load(bytes);
    } catch (const EReadError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  // A count the file cannot hold is refused before anything is allocated for it.
  EXPECT_EQ(message(BinarySTL({Facets[0]}, "binary", 0xFFFFFFFF)),
            "Stream read error: binary STL file \"file:///m/a.stl\" declares 4294967295 facets (214748364834 bytes), but has 134 "
            "bytes");
  // Cuts into the only facet: 84 + 50 = 134 bytes are declared and 120 are left.
  EXPECT_EQ(message(BinarySTL({Facets[0]}).substr(0, 120)),
            "Stream read error: binary STL file \"file:///m/a.stl\" declares 1 facets (134 bytes), but has 120 bytes");
  // Six bytes that do not begin with "solid" are taken as binary, and must be refused before the
  // count at offset 80 is read.
  EXPECT_EQ(message("binary"), "Stream read error: binary STL file \"file:///m/a.stl\" is shorter than its 84-byte header");
}

// Real files written by other programs: each loads (ASCII problems are warnings), and the
// same model in both encodings gives the same triangles.
TEST(X3DLoadSTL, FilesWrittenElsewhere) {
  EnsureNodeClasses();
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "models/stl";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << dir << " is not there";
  // Does what Load does, but with a file from the folder and its own URL, so that messages name
  // the real file.
  auto load = [&](const std::string& name) {
    const std::unique_ptr<TStream> stream = Download(FileNameToUrl((dir / name).string()), {});
    TResult r;
    r.Root = LoadSTL(*stream, FileNameToUrl((dir / name).string()));
    auto* shape = static_cast<TShapeNode*>(r.Root->FdChildren->Items(0));
    auto* set = static_cast<TTriangleSetNode*>(shape->FdGeometry->Value());
    r.Points = Items(static_cast<TCoordinateNode*>(set->FdCoord->Value())->FdPoint->Items());
    r.Normals = Items(static_cast<TNormalNode*>(set->FdNormal->Value())->FdVector->Items());
    return r;
  };
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    TWarningCatcher warnings;
    const TResult r = load(entry.path().filename().string());
    EXPECT_EQ(r.Points.size(), 3 * r.Normals.size());
    EXPECT_GT(r.Normals.size(), 0u);
  }
  const TResult ascii = load("Spider_ascii.stl"), binary = load("Spider_binary.stl");
  // Has to stop the test, as the loop below uses one index for both lists.
  ASSERT_EQ(ascii.Points.size(), binary.Points.size());
  // The facets are expected in the same order in both files. A small tolerance allows for the
  // decimal digits of the ASCII form, which need not give the very same float.
  for (size_t i = 0; i < ascii.Points.size(); ++i)
    ASSERT_TRUE(TVector3::Equals(ascii.Points[i], binary.Points[i], 1e-5f))
        << i << ": " << ascii.Points[i].ToRawString() << " vs " << binary.Points[i].ToRawString();
}

}  // namespace
}  // namespace ostrel
