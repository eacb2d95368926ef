// Geometry arrays: reservation offsets and strides, texture units and GLSL attributes with
// their conflicts, Count resizing, and the offsets the accessors give after ReleaseData.
#include <gtest/gtest.h>

#include "base/OstrelSysUtils.h"
#include "scene/OstrelGeometryArrays.h"

using namespace ostrel;

namespace {

// Gives the message of the exception thrown, or a fixed text if there was none, so a missing error
// shows up as a plain string mismatch. Exceptions of other types pass through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace

TEST(GeometryArrays, ReservationLayout) {
  TGeometryArrays a;
  EXPECT_EQ(a.CoordinateStride(), 24u);
  EXPECT_EQ(a.AttributeStride(), 0u);
  a.AddColor(0, true);
  a.AddFogCoord();
  a.AddFogCoord();  // once only
  a.AllocateTexCoord2D(0);
  // The attribute block holds 16 bytes of RGBA, 4 of fog and 8 of 2D texture coordinates, so the
  // offsets are 0, 16 and 20 and the stride is 28.
  EXPECT_EQ(a.ColorOffset, 0);
  EXPECT_EQ(a.ColorLayout, clRGBA);
  EXPECT_EQ(a.FogCoordinateOffset, 16);
  EXPECT_EQ(a.TexCoords[0]->Offset, 20);
  EXPECT_EQ(a.AttributeStride(), 28u);
  // A tangent goes to the coordinate block, after the position and normal: 24 + 12 = 36. Asking
  // twice reserves once.
  a.AddTangent();
  a.AddTangent();
  EXPECT_EQ(a.TangentOffset, 24);
  EXPECT_EQ(a.CoordinateStride(), 36u);

  a.SetCount(3);
  *a.TexCoord2D(0, 2) = TVector2(5, 6);
  *a.FogCoord(2) = 7;
  *a.ColorRGBA(2) = TVector4(1, 2, 3, 4);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(a.TexCoord2D(0, 2)) - a.AttributeBlock(), 2 * 28 + 20);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(a.Tangent(1)) - a.CoordinateBlock(), 36 + 24);
  EXPECT_EQ(*a.FogCoord(2), 7);
  EXPECT_EQ(a.TexCoord2D(0, 2)->Data[1], 6);
  // The same count again keeps the blocks; a larger one keeps the bytes.
  uint8_t* block = a.AttributeBlock();
  a.SetCount(3);
  EXPECT_EQ(a.AttributeBlock(), block);
  a.SetCount(100);
  // Growing may move the block, so the accessors are called again and the old block pointer is no
  // longer used. Added entries are zero, as entry 99 shows.
  EXPECT_EQ(*a.FogCoord(2), 7);
  EXPECT_EQ(a.ColorRGBA(2)->Data[3], 4);
  EXPECT_EQ(a.FogCoord(99)[0], 0);
}

TEST(GeometryArrays, ReleaseDataKeepsCountsAndGivesOffsets) {
  TGeometryArrays a;
  a.AddTangent();
  a.Indexes = std::make_unique<TLongWordList>();
  for (uint32_t i = 0; i < 9; ++i) a.Indexes->Add(i % 4);
  a.SetCount(4);
  EXPECT_TRUE(a.UsesIndexes);
  EXPECT_EQ(a.IndexCount, 9u);
  a.ReleaseData();
  EXPECT_TRUE(a.DataReleased());
  EXPECT_EQ(a.Count(), 4);
  EXPECT_EQ(a.IndexCount, 9u);
  EXPECT_EQ(a.CoordinateStride(), 36u);
  // Without the data the accessors give byte offsets in place of addresses: 2 * 36 = 72 for the
  // position, 12 more for the normal, and 5 indexes of 4 bytes = 20.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Position(2)), 72u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Normal(2)), 84u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.IndexesPtr(5)), 20u);
  EXPECT_EQ(a.Indexes, nullptr);
}

TEST(GeometryArrays, TextureUnitsAndConflicts) {
  TGeometryArrays a;
  a.AllocateTexCoord3D(3);
  // Units below the one asked for are added as null entries. TexCoord2D() gives null for them and
  // for units past the end.
  ASSERT_EQ(a.TexCoords.Count(), 4);
  for (int u = 0; u < 3; ++u) EXPECT_EQ(a.TexCoords[u], nullptr);
  EXPECT_EQ(a.TexCoord2D(1, 0), nullptr);
  EXPECT_EQ(a.TexCoord2D(7, 0), nullptr);
  a.AllocateTexCoord2D(1);
  a.AllocateTexCoord2D(1);
  EXPECT_EQ(a.AttributeStride(), 12u + 8u);
  EXPECT_EQ(ErrorOf([&] { a.AllocateTexCoord3D(1); }),
            "Texture unit 1 is already allocated but for 2-dimensional tex coords (while 3 requested)");
  EXPECT_EQ(ErrorOf([&] { a.AllocateTexCoord(tcgSphere, 1); }),
            "Texture unit 1 is already allocated but for different tex coords generation method");
  // A generated unit takes no attribute bytes; its copy has the same planes.
  a.AllocateTexCoord(tcgBounds2D, 0);
  a.TexCoords[0]->Planes[0] = TVector4(2, 0, 0, 1);
  // Copying the generated unit 0 takes no bytes; copying unit 3 reserves 12 more at offset 20, so
  // the stride becomes 32.
  a.CopyTexCoordSetup(5, 0);
  a.CopyTexCoordSetup(6, 3);
  EXPECT_EQ(a.TexCoords[5]->Generation, tcgBounds2D);
  EXPECT_EQ(a.TexCoords[5]->Planes[0].Data[3], 1);
  EXPECT_EQ(a.TexCoords[6]->Dimensions, 3);
  EXPECT_EQ(a.TexCoords[6]->Offset, 20);
  EXPECT_EQ(a.AttributeStride(), 32u);
}

TEST(GeometryArrays, GLSLAttributes) {
  TGeometryArrays a;
  a.AddColor(0, false);
  TGeometryAttrib* m = a.AllocateGLSLAttributeMatrix3("m", false);
  // The RGB colour takes 12 bytes, the matrix 36 and the vector 16, so they start at 0, 12 and 48
  // and the stride is 64.
  EXPECT_EQ(m->Offset, 12);
  EXPECT_EQ(a.AllocateGLSLAttributeVector4("v", true)->Offset, 48);
  EXPECT_EQ(a.AttributeStride(), 64u);
  EXPECT_EQ(a.AllocateGLSLAttributeMatrix3("m", false), m);
  // Attribute names are case-sensitive, so M does not find m.
  EXPECT_EQ(a.FindAttrib("M"), nullptr);
  EXPECT_EQ(ErrorOf([&] { a.AllocateGLSLAttributeFloat("m", false); }),
            "GLSL attribute \"m\" is already allocated but for different type (mat3) than currently requested (float)");
  EXPECT_EQ(ErrorOf([&] { a.AllocateGLSLAttributeMatrix3("m", true); }),
            "GLSL attribute \"m\" is already allocated but for different internal (False) than currently requested "
            "(True)");
  a.SetCount(2);
  EXPECT_EQ(static_cast<uint8_t*>(a.GLSLAttribute(*m)) - a.AttributeBlock(), 12);
}
