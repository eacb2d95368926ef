// The geometry node base: the uniform geometry questions and the splitting of coordinates into
// ranges.
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

bool TAbstractGeometryNode::InternalCoordRangesCounts(const TLongIntList*& counts, std::string& countsName,
                                                      std::string& countName, int32_t& minCount) const {
  counts = nullptr;
  countsName.clear();
  countName.clear();
  minCount = 0;
  return false;
}

bool TAbstractGeometryNode::FindCoordPoints(const TX3DGraphTraverseState& state, TMFVec3f*& points) const {
  (void)state;
  points = nullptr;
  return false;
}

bool TAbstractGeometryNode::InternalTexCoord(const TX3DGraphTraverseState& state, TX3DNode*& texCoord) const {
  (void)state;
  texCoord = nullptr;
  const TSFNode* field = TexCoordNodeField();
  if (!field) return false;
  if (field->CurrentChildAllowed()) texCoord = field->Value();
  return true;
}

NodeOwner<TAbstractGeometryNode> TAbstractGeometryNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                              std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  return nullptr;
}

bool TAbstractGeometryNode::Lit(const TX3DGraphTraverseState& state) const {
  (void)state;
  return true;
}

TMFVec3f* TAbstractGeometryNode::RequireCoordPoints(const TX3DGraphTraverseState& state) const {
  TMFVec3f* points;
  if (!FindCoordPoints(state, points))
    throw ENotCoordinateBasedNode(Format("Node %s is not a coordinate-based node", X3DType()));
  return points;
}

void TAbstractGeometryNode::InternalMakeCoordRanges(const TX3DGraphTraverseState& state,
                                                    const TCoordRangeHandler& rangeCallback) const {
  const TMFVec3f* coords = RequireCoordPoints(state);
  if (!coords) return;
  if (const TMFInt32* coordIndex = CoordIndex()) {
    const TLongIntList& indexes = coordIndex->Items();
    const int64_t count = indexes.Count();
    int64_t begin = 0;
    int32_t rangeNumber = 0;
    while (begin < count) {
      int64_t end = begin;
      while (end < count && indexes[end] >= 0) ++end;
      rangeCallback(rangeNumber, begin, end);
      begin = end + 1;
      ++rangeNumber;
    }
    return;
  }
  const TLongIntList* counts;
  std::string countsName, countName;
  int32_t minCount;
  if (!InternalCoordRangesCounts(counts, countsName, countName, minCount))
    throw EInternalError(Format("%s.InternalMakeCoordRanges: either CoordIndex or InternalCoordRangesCounts must "
                                "be defined to split coordinates",
                                ClassName()));
  const int64_t coordCount = coords->Items().Count();
  int64_t begin = 0;
  for (int64_t j = 0; j < counts->Count(); ++j) {
    const int32_t rangeCount = (*counts)[j];
    // A negative count moves back: it is below every minimum, so it is skipped, but the
    // position never goes before the start.
    const int64_t end = begin + rangeCount;
    if (end > coordCount) {
      LogWarningFmt("VRML/X3D", "Too much %s (not enough coordinates) in %s", {countsName, X3DType()});
      return;
    }
    if (rangeCount < minCount) {
      LogWarningFmt("VRML/X3D", "%s is less than %d in %s", {countName, minCount, X3DType()});
    } else {
      rangeCallback(static_cast<int32_t>(j), begin, end);
    }
    begin = std::max<int64_t>(end, 0);
  }
}

TAbstractSingleTextureCoordinateNode* TAbstractGeometryNode::FindTexCoordForMapping(std::string_view mapping,
                                                                                   int32_t& texCoordIndex,
                                                                                   bool makeWarning) {
  texCoordIndex = -1;
  const TSFNode* field = TexCoordNodeField();
  if (!field) return nullptr;
  TX3DNode* node = field->Value();
  const char* warning = nullptr;
  if (auto* multi = dynamic_cast<TMultiTextureCoordinateNode*>(node)) {
    const TX3DNodeList& items = multi->FdTexCoord->ItemsList();
    for (int64_t i = 0; i < items.Count(); ++i) {
      auto* single = dynamic_cast<TAbstractSingleTextureCoordinateNode*>(items[i]);
      if (single && (mapping.empty() || single->FdMapping->Value() == mapping)) {
        texCoordIndex = static_cast<int32_t>(i);
        return single;
      }
    }
    warning = "Texture mapping \"%s\" not found within MultiTextureCoordinate list";
  } else if (auto* single = dynamic_cast<TAbstractSingleTextureCoordinateNode*>(node)) {
    if (mapping.empty() || single->FdMapping->Value() == mapping) {
      texCoordIndex = 0;
      return single;
    }
    warning = "Texture mapping \"%s\" not matching the only texture coordinate node possible";
  }
  if (warning && makeWarning && !mapping.empty() && !FMappingWarningDone) {
    FMappingWarningDone = true;
    LogWarningFmt(warning, {mapping});
  }
  return nullptr;
}

bool TAbstractGeometryNode::IsSolid() const {
  const TSFBool* field = SolidField();
  return field ? field->Value() : FDefaultSolid;
}

void TAbstractGeometryNode::SetSolid(bool value) {
  if (TSFBool* field = SolidField()) field->Send(value);
  else FDefaultSolid = value;
}

bool TAbstractGeometryNode::IsConvex() const {
  const TSFBool* field = ConvexField();
  return field ? field->Value() : FDefaultConvex;
}

namespace {

// The node of class T held by `field`; null for no field, no node or another kind of node.
template <class T>
T* HeldNode(const TSFNode* field) {
  return field ? dynamic_cast<T*>(field->Value()) : nullptr;
}

}  // namespace

TAbstractColorNode* TAbstractGeometryNode::GetColorNode() const {
  return HeldNode<TAbstractColorNode>(ColorNodeField());
}

TMFColor* TAbstractGeometryNode::GetColorList() const {
  auto* color = HeldNode<TColorNode>(ColorNodeField());
  return color ? color->FdColor : nullptr;
}

TMFColorRGBA* TAbstractGeometryNode::GetColorRGBAList() const {
  auto* color = HeldNode<TColorRGBANode>(ColorNodeField());
  return color ? color->FdColor : nullptr;
}

TVector3List* TAbstractGeometryNode::GetNormalList() const {
  auto* normal = HeldNode<TNormalNode>(NormalNodeField());
  return normal ? &normal->FdVector->Items() : nullptr;
}

TVector3List* TAbstractGeometryNode::GetTangentList() const {
  auto* tangent = HeldNode<TTangentNode>(TangentNodeField());
  return tangent ? &tangent->FdVector->Items() : nullptr;
}

void TAbstractGeometryNode::TexCoordAxes(const TVector3& boxSize, int& axisS, int& axisT) {
  if (!FTexCoordAxesComputed) {
    FTexCoordAxisS = LargestComponent(boxSize);
    int lower, higher;
    OtherTwoAxes(FTexCoordAxisS, lower, higher);
    FTexCoordAxisT = boxSize.Data[higher] > boxSize.Data[lower] ? higher : lower;
    FTexCoordAxesComputed = true;
  }
  axisS = FTexCoordAxisS;
  axisT = FTexCoordAxisT;
}

}  // namespace ostrel
