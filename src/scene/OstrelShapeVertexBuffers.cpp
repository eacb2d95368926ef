/*
 * Uploads a shape's generated arrays into three OpenGL buffers and later refreshes only what the
 * stale marks and sizes call for. LoadArraysToVbo creates the buffers on first use, hands them to
 * LoadBuffer, then records the usage, clears the marks and releases the CPU data.
 * FastUpdateCoordinates is the shortcut for moving points: it reads the X3D nodes instead of the
 * arrays and relies on the usage, size and vertex order left by an earlier load, so it returns
 * false until one has created the buffers.
 */
#include <epoxy/gl.h>

#include "scene/OstrelShapeVertexBuffers.h"

#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderOptions.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelRenderer.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

bool LogRenderer = false;

std::string VboTypesToString(TVboTypes types) {
  // Indexed by the numeric value of TVboType, so the order must follow the enum. Coordinate and
  // index together give "[Coordinate,Index]"; an empty set gives "[]".
  static const char* const names[] = {"Coordinate", "Attribute", "Index"};
  std::string result = "[";
  bool first = true;
  for (int i = 0; i < 3; ++i) {
    if (!types.Contains(static_cast<TVboType>(i))) continue;
    if (!first) result += ',';
    result += names[i];
    first = false;
  }
  return result + "]";
}

TShapeCache::TShapeCache(TOstrelRenderOptions* renderOptions, TAbstractGeometryNode* geometry,
                         const TX3DGraphTraverseState& state)
    : RenderOptions(renderOptions),
      Textures(renderOptions->Textures()),
      Geometry(geometry),
      State(TX3DGraphTraverseState::CreateCopy(state)) {}

TShapeCache::~TShapeCache() {
  Arrays.reset();
  bool any = false;
  for (uint32_t name : Vbo) any = any || name != 0;
  if (any) {
    // GLFreeBuffer tells the draw states that the names are gone.
    for (uint32_t& name : Vbo) GLFreeBuffer(name);
  }
}

bool TShapeCache::VboAvailable() { return GLFeatures && GLFeatures->VertexBufferObjects; }

namespace {

// One buffer of LoadArraysToVbo.
void LoadBuffer(TShapeCache& cache, TVboType type, uint32_t target, const void* data, int64_t size, bool existed,
                uint32_t usage) {
  const size_t i = static_cast<size_t>(type);
  // A changed size forces a load even for a buffer not marked stale: 100 vertices of 24 bytes
  // recorded as 2400 no longer match 150 vertices needing 3600.
  if (existed && !cache.VboToReload.Contains(type) && size == cache.VboAllocatedSize[i]) return;
  TDrawState& drawState = internal_gl::CurrentDrawState();
  if (target == GL_ARRAY_BUFFER) drawState.BindArrayBuffer(cache.Vbo[i]);
  else drawState.BindElementArrayBuffer(cache.Vbo[i]);
  // glBufferSubData needs storage that already exists at this size; new names, another size or
  // another usage go through glBufferData, which allocates afresh.
  if (existed && usage == cache.VboUsage && size == cache.VboAllocatedSize[i]) {
    if (size > 0) glBufferSubData(target, 0, size, data);
  } else {
    glBufferData(target, size, data, usage);
    cache.VboAllocatedSize[i] = size;
  }
}

}  // namespace

void TShapeCache::LoadArraysToVbo(bool dynamicGeometry) {
  if (!VboAvailable() || !Arrays) {
    VboToReload = {};
    return;
  }
  // The three names are generated together, so the first one answers for all.
  const bool existed = Vbo[0] != 0;
  if (!existed) {
    glGenBuffers(3, Vbo.data());
    if (LogRenderer)
      LogLine("Renderer", Format("Creating and loading data to VBOs (%d,%d,%d)", Vbo[0], Vbo[1], Vbo[2]));
  } else if (LogRenderer) {
    LogLine("Renderer", Format("Loading data to existing VBOs (%d,%d,%d), reloading %s", Vbo[0], Vbo[1], Vbo[2],
                               VboTypesToString(VboToReload)));
  }
  const uint32_t usage = dynamicGeometry ? GL_STREAM_DRAW : GL_STATIC_DRAW;
  VboCoordinatesKeepOrder = Arrays->KeepsCoordinateOrder;
  const int64_t count = Arrays->Count();
  LoadBuffer(*this, TVboType::vtCoordinate, GL_ARRAY_BUFFER, Arrays->CoordinateBlock(),
             int64_t(Arrays->CoordinateStride()) * count, existed, usage);
  LoadBuffer(*this, TVboType::vtAttribute, GL_ARRAY_BUFFER, Arrays->AttributeBlock(),
             int64_t(Arrays->AttributeStride()) * count, existed, usage);
  if (Arrays->Indexes)
    LoadBuffer(*this, TVboType::vtIndex, GL_ELEMENT_ARRAY_BUFFER, Arrays->Indexes->L(),
               4 * int64_t(Arrays->IndexCount), existed, usage);
  // Stored only after the loads, because LoadBuffer compares the new usage with the previous one.
  VboUsage = usage;
  VboToReload = {};
  // Must come last: the uploads above read from the memory released here.
  Arrays->ReleaseData();
}

bool TShapeCache::FastUpdateCoordinates(TX3DRendererShape* shape) {
  (void)shape;
  if (!(VboToReload == TVboTypes{TVboType::vtCoordinate}) || Vbo[0] == 0 || !Arrays || !Geometry) return false;
  TSFNode* coordField = Geometry->CoordNodeField();
  TSFNode* normalField = Geometry->NormalNodeField();
  if (!coordField || !normalField) return false;
  auto* coord = dynamic_cast<TCoordinateNode*>(coordField->Value());
  auto* normal = dynamic_cast<TNormalNode*>(normalField->Value());
  if (!coord || !normal) return false;
  TTangentNode* tangent = nullptr;
  if (Arrays->HasTangents) {
    TSFNode* tangentField = Geometry->TangentNodeField();
    tangent = tangentField ? dynamic_cast<TTangentNode*>(tangentField->Value()) : nullptr;
    if (!tangent) return false;
  }
  // The loop below writes point i as vertex i, which is right only if the arrays kept the order of
  // the coordinate node.
  if (!VboCoordinatesKeepOrder || VboUsage != GL_STREAM_DRAW) return false;
  const TVector3List& points = coord->FdPoint->Items();
  const TVector3List& normals = normal->FdVector->Items();
  const int64_t count = points.Count();
  if (normals.Count() != count || (tangent && tangent->FdVector->Items().Count() != count)) return false;
  // Position and normal take 2 * 3 floats * 4 bytes = 24; a tangent adds 12.
  const int64_t stride = tangent ? 36 : 24;
  // Keeps the write inside the allocation and covering all of it: 100 points without tangents need
  // exactly 2400 bytes, or 600 floats.
  if (VboAllocatedSize[0] != count * stride) return false;
  VboToReload.Exclude(TVboType::vtCoordinate);
  // With no points the update counts as done, and the stale mark is already cleared.
  if (count == 0) return true;
  std::vector<float> data(static_cast<size_t>(count * stride / 4));
  float* out = data.data();
  for (int64_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) *out++ = points.L()[i].Data[k];
    for (int k = 0; k < 3; ++k) *out++ = normals.L()[i].Data[k];
    if (tangent)
      for (int k = 0; k < 3; ++k) *out++ = tangent->FdVector->Items().L()[i].Data[k];
  }
  internal_gl::CurrentDrawState().BindArrayBuffer(Vbo[0]);
  glBufferSubData(GL_ARRAY_BUFFER, 0, count * stride, data.data());
  return true;
}

std::string TShapeCache::ToString() const {
  std::string shapeName;
  if (State && State->CurrentShape && !State->CurrentShape->Name().empty())
    shapeName = " " + State->CurrentShape->Name();
  return Format("Shape%s %s (%s): %d", shapeName, PointerToStr(this), Geometry ? Geometry->X3DType() : std::string(),
                References);
}

}  // namespace ostrel
