// The GEO reader: the three variants, the polygon warnings and files that end early.
#include "x3d/load/X3DLoadInternalGEO.h"

#include <gtest/gtest.h>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TWarningCatcher;

const char* const Square = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";

struct TResult {
  std::vector<int32_t> CoordIndex;
  int64_t Points = 0;
  std::vector<std::string> Warnings;
};

TResult Load(const std::string& text) {
  TWarningCatcher warnings;
  auto stream = StreamOfText(text);
  NodeOwner<TX3DRootNode> root = LoadGEO(*stream, "file:///m/a.geo");
  auto* shape = static_cast<TShapeNode*>(root->FdChildren->Items(0));
  auto* faces = static_cast<TIndexedFaceSetNode*>(shape->FdGeometry->Value());
  EXPECT_FALSE(faces->FdSolid->Value());
  EXPECT_EQ(faces->FdCreaseAngle->Value(), 0.5f);
  TResult r;
  const TLongIntList& index = faces->FdCoordIndex->Items();
  r.CoordIndex.assign(index.L(), index.L() + index.Count());
  r.Points = static_cast<TCoordinateNode*>(faces->FdCoord->Value())->FdPoint->Items().Count();
  for (const auto& w : warnings.Warnings) {
    EXPECT_EQ(w.Category, "GEO");
    r.Warnings.push_back(w.Message);
  }
  return r;
}

TEST(X3DLoadGEO, VariantsGiveFans) {
  EnsureNodeClasses();
  const std::vector<int32_t> fan{0, 1, 2, -1, 0, 2, 3, -1};
  for (const std::string text : {std::string("4 1 4\n") + Square + "4 1 2 3 4\n",
                                 std::string("3DG1\n4\n") + Square + "4 0 1 2 3 7\n",  // a colour after the indexes
                                 std::string("gour\n4\n") + Square + "4 0 1 2 3\n"}) {
    SCOPED_TRACE(text);
    const TResult r = Load(text);
    EXPECT_EQ(r.CoordIndex, fan);
    EXPECT_EQ(r.Points, 4);
    EXPECT_TRUE(r.Warnings.empty());
  }
}

TEST(X3DLoadGEO, BadPolygonLinesAreSkipped) {
  EnsureNodeClasses();
  const TResult r = Load(std::string("4 4 12\n") + Square + "\n2 1 2\n5 1 2 3\n3 1 2 3\n");
  EXPECT_EQ(r.CoordIndex, (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{"Empty line", "Polygon with less than 3 vertexes",
                                                  "Not enough vertex indexes on line"}));
}

// The header's counts are hints: a file that ends before them stops with one warning (a
// count of two billion polygons is not two billion empty lines).
TEST(X3DLoadGEO, FileEndingBeforeItsCountsStops) {
  EnsureNodeClasses();
  const TResult r = Load(std::string("4 2000000000 2000000000\n") + Square + "3 1 2 3\n");
  EXPECT_EQ(r.CoordIndex, (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{"Unexpected end of the file: 1 of 2000000000 polygons read"}));
}

TEST(X3DLoadGEO, BadHeadersAndVertexLinesRaise) {
  EnsureNodeClasses();
  for (const std::string text : {std::string("4 1\n"), std::string("3DG1\nfour\n"), std::string("4 1 4\n0 0\n"),
                                 std::string("4 1 4\n0 0 0 0\n"), std::string("3DG1\n2\n0 0 0\n")}) {
    SCOPED_TRACE(text);
    auto stream = StreamOfText(text);
    EXPECT_THROW(LoadGEO(*stream, "file:///m/a.geo"), Exception);
  }
}

}  // namespace
}  // namespace ostrel
