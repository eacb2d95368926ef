/*
 * Turns a GEO text into vertices and triangles and wraps them in an X3D graph with one Shape. The
 * constructor reads the first line to choose the variant, then the vertex lines, then polygon
 * lines until the text or, in the plain variant, the promised count runs out. LoadGEO hands the
 * gathered vertices to a Coordinate and the triangles to an IndexedFaceSet.
 */
#include "x3d/load/X3DLoadInternalGEO.h"

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelDownload.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

namespace {

// The variant decides where the counts stand and whether indexes start at 1 (gvPlain) or at 0 (the
// two others).
enum class TGEOVariant { gvPlain, gv3DG1, gvGour };

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The tokens of a line, separated by blanks.
void SplitTokens(std::string_view line, std::vector<std::string_view>& tokens) {
  // The tokens are views into `line`, so they are valid only until the caller changes that string.
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Trailing blanks leave an empty last token, which is dropped here.
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
}

}  // namespace

TObject3DGEO::TObject3DGEO(TStream& stream) {
  TTextReader reader(&stream, false);
  const std::string first = Trim(reader.Readln());
  TGEOVariant variant = TGEOVariant::gvPlain;
  if (SameText(first, "3DG1")) variant = TGEOVariant::gv3DG1;
  else if (SameText(first, "GOUR")) variant = TGEOVariant::gvGour;

  int32_t vertexCount = 0, polygonCount = 0, indexTotal = 0;
  if (variant == TGEOVariant::gvPlain) {
    ScanFormatted(first, "%d %d %d", {&vertexCount, &polygonCount, &indexTotal}, false, true);
  } else {
    vertexCount = StrToInt(Trim(reader.Readln()));
  }
  // A vertex line is some bytes at least: what the file cannot hold is not reserved.
  for (int32_t i = 0; i < vertexCount; ++i) Verts.Add(ParseVector3(reader.Readln()));

  std::string line;
  std::vector<std::string_view> tokens;
  const bool oneBased = variant == TGEOVariant::gvPlain;
  // The magic variants give no polygon count, so for them Eof ends the loop. `polygon` counts
  // lines: a skipped line uses up one of the promised polygons.
  for (int64_t polygon = 0; variant != TGEOVariant::gvPlain || polygon < polygonCount; ++polygon) {
    if (reader.Eof()) {
      if (variant == TGEOVariant::gvPlain)
        LogWarning("GEO", Format("Unexpected end of the file: %d of %d polygons read", polygon, polygonCount));
      break;
    }
    reader.ReadlnInto(line);
    SplitTokens(line, tokens);
    if (tokens.empty()) {
      LogWarning("GEO", "Empty line");
      continue;
    }
    const int32_t n = StrToInt(tokens[0]);
    if (n < 3) {
      LogWarning("GEO", "Polygon with less than 3 vertexes");
      continue;
    }
    // The count itself and n indexes: the line "4 1 2 3 4" needs 5 tokens. Extra tokens are
    // ignored.
    if (static_cast<int64_t>(tokens.size()) < static_cast<int64_t>(n) + 1) {
      LogWarning("GEO", "Not enough vertex indexes on line");
      continue;
    }
    auto index = [&](int32_t i) { return static_cast<uint32_t>(StrToInt(tokens[static_cast<size_t>(i) + 1]) - (oneBased ? 1 : 0)); };
    const uint32_t i0 = index(0);
    uint32_t previous = index(1);
    // A fan around the first vertex: the plain line "4 1 2 3 4" gives the triangles (0, 1, 2) and
    // (0, 2, 3), n - 2 in all.
    for (int32_t i = 2; i < n; ++i) {
      const uint32_t current = index(i);
      Faces.emplace_back(i0, previous, current);
      previous = current;
    }
  }
}

NodeOwner<TX3DRootNode> LoadGEO(TStream& stream, const std::string& baseUrl) {
  // A reading error raises here, before a node exists.
  const TObject3DGEO geo(stream);
  NodeOwner<TX3DRootNode> root = NewModelRoot(baseUrl);
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("", baseUrl);
  shape->SetAppearanceMaterial(TX3DNode::Create<TMaterialNode>("", baseUrl).get());
  NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>("", baseUrl);
  faces->FdCreaseAngle->SetValue(0.5f);
  faces->FdSolid->SetValue(false);
  TLongIntList& coordIndex = faces->FdCoordIndex->Items();
  coordIndex.SetCapacity(static_cast<int64_t>(geo.Faces.size()) * 4);
  for (const TVector3Cardinal& f : geo.Faces) {
    coordIndex.Add(static_cast<int32_t>(f.Data[0]));
    coordIndex.Add(static_cast<int32_t>(f.Data[1]));
    coordIndex.Add(static_cast<int32_t>(f.Data[2]));
    coordIndex.Add(-1);
  }
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("", baseUrl);
  coord->FdPoint->Items().Assign(geo.Verts);
  faces->FdCoord->SetValue(coord.get());
  shape->FdGeometry->SetValue(faces.get());
  root->FdChildren->Add(shape.get());
  return root;
}

}  // namespace ostrel
