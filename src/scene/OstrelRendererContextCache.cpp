/*
 * Shares OpenGL resources within one context by counting references to them. An Inc method looks
 * for a record whose settings equal the request and adds a reference; failing that, it creates the
 * resource and stores a record with count 1. The matching Dec method finds the record by the
 * handle given out, lowers the count and frees the resource at zero. Textures and videos are found
 * by linear search, shapes through an index by geometry node, and programs through a map by key. A
 * release ends with CheckFreeWhenEmpty, which may delete the cache, so nothing may touch the
 * object after that call.
 */
#include <epoxy/gl.h>

#include "scene/OstrelRendererContextCache.h"

#include <algorithm>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "images/OstrelImages.h"
#include "images/OstrelVideos.h"
#include "scene/OstrelRenderer.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

bool LogRendererCache = false;
TGLRendererContextCache* GLContextCache = nullptr;

namespace {

void LogIncrement(const std::string& text, int32_t references) {
  if (LogRendererCache) LogLine("++", Format("%s: %d", text, references));
}
// `references` is the count after the release. Callers that log before they decrement therefore
// pass the current count minus one.
void LogDecrement(const std::string& text, int32_t references) {
  if (LogRendererCache) LogLine("--", Format("%s: %d", text, references));
}

// The index of the first record whose GLName is `glName`; -1 when none.
template <class T>
int64_t FindName(const std::vector<std::unique_ptr<T>>& list, uint32_t glName) {
  // A linear scan is enough here, because OpenGL does not give out a texture name again while it
  // is in use, so one list holds a live name once.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->GLName == glName) return static_cast<int64_t>(i);
  return -1;
}

// The record of `fullUrl` that `matches`, counted once more; null when none (or the URL is
// empty: such records are never shared).
template <class T, class Matches>
T* TakeShared(std::vector<std::unique_ptr<T>>& list, const std::string& fullUrl, const char* kind, Matches matches) {
  if (fullUrl.empty()) return nullptr;
  // Several records may have the same URL and differ in their settings. For example, one image
  // asked for with anisotropy 1 and then 4 gives two records and two textures, and a third request
  // with 4 raises the second record's count to 2.
  for (auto& record : list)
    if (record->FullUrl == fullUrl && matches(*record)) {
      ++record->References;
      LogIncrement(std::string(kind) + " " + fullUrl, record->References);
      return record.get();
    }
  return nullptr;
}

// Appends `record` with one reference to texture `glName`; returns the name.
template <class T>
uint32_t AddTexture(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> record, uint32_t glName,
                    const char* kind) {
  // The count starts at 1 for the caller that asked for the texture, so that caller owes one
  // release.
  record->References = 1;
  record->GLName = glName;
  // Logged before the push, since the move on the next line leaves `record` null.
  LogIncrement(std::string(kind) + " " + record->FullUrl, 1);
  list.push_back(std::move(record));
  return glName;
}

// Counts one reference less to texture `glName`, freeing it at zero. Raises EInternalError
// "TGLRendererContextCache.<operation>: no reference found to texture <glName>" when the list
// does not hold it.
template <class T>
void ReleaseTexture(std::vector<std::unique_ptr<T>>& list, uint32_t glName, const char* operation, const char* kind) {
  const int64_t i = FindName(list, glName);
  if (i < 0)
    throw EInternalError::CreateFmt("TGLRendererContextCache.%s: no reference found to texture %d", operation, glName);
  // With two references, the first release only lowers the count to 1 and the texture stays valid
  // for the other user. The second reaches 0 and frees it.
  T& record = *list[i];
  LogDecrement(std::string(kind) + " " + record.FullUrl, record.References - 1);
  if (--record.References == 0) {
    // The name is stored in the record, so the texture has to be freed before the record is
    // erased. After the erase `record` refers to a destroyed object.
    GLFreeTexture(record.GLName);
    list.erase(list.begin() + i);
  }
}

// A new texture of `target`, bound, filled by `fill` (freed again when that raises).
template <class Fill>
uint32_t NewTexture(GLenum target, Fill fill) {
  uint32_t name = 0;
  glGenTextures(1, &name);
  // Bound before `fill` runs, because the glTexParameteri and glTexImage2D calls in the callers
  // act on the texture bound to the target, not on a name. The first bind also fixes the kind of
  // the texture.
  glBindTexture(target, name);
  try {
    // If this raises, the exception goes on to the caller before it has built a record, so the
    // cache never holds a name that was already freed.
    fill(name);
  } catch (...) {
    GLFreeTexture(name);
    throw;
  }
  // The texture is still bound on return, unless `fill` changed the binding.
  // TextureDepth_IncReference relies on this to set more parameters.
  return name;
}

}  // namespace

TGLRendererContextCache::TGLRendererContextCache() = default;

// The texture records hold bare names, so their textures are freed by hand here. Videos, shape
// records and programs are owned through unique_ptr and go with the member lists afterwards.
TGLRendererContextCache::~TGLRendererContextCache() {
  for (auto& record : FTextureImageCaches) GLFreeTexture(record->GLName);
  for (auto& record : FTextureCubeMapCaches) GLFreeTexture(record->GLName);
  for (auto& record : FTexture3DCaches) GLFreeTexture(record->GLName);
  for (auto& record : FTextureDepthOrFloatCaches) GLFreeTexture(record->GLName);
}

// Both shape lists count, so a single unreleased shape, texture or program keeps a cache waiting
// in FreeWhenEmpty alive.
bool TGLRendererContextCache::Empty() const {
  return FTextureImageCaches.empty() && FTextureVideoCaches.empty() && FTextureCubeMapCaches.empty() &&
         FTexture3DCaches.empty() && FTextureDepthOrFloatCaches.empty() && FShapeLists[0].Items.empty() &&
         FShapeLists[1].Items.empty() && FPrograms.empty();
}

// May delete the object before returning, when nothing is cached. The caller must not use the
// cache afterwards except through `variable`, and what `variable` points to must stay valid until
// the cache is gone or KeepWhenEmpty is called. `variable` itself may be null.
void TGLRendererContextCache::FreeWhenEmpty(TGLRendererContextCache** variable) {
  FFreeWhenEmpty = true;
  FFreeWhenEmptyVariable = variable;
  CheckFreeWhenEmpty();
}

// Needs a cache allocated with new, because it ends in `delete this`. Callers make it their last
// step.
void TGLRendererContextCache::CheckFreeWhenEmpty() {
  if (!FFreeWhenEmpty || !Empty()) return;
  // Done before the delete, as the pointer to the variable is itself a member of this object.
  if (FFreeWhenEmptyVariable) *FFreeWhenEmptyVariable = nullptr;
  delete this;
}

// ---------------------------------------------------------------------------------------------
// 2D image textures

uint32_t TGLRendererContextCache::TextureImage_IncReference(const TEncodedImage& image, const std::string& fullUrl,
                                                            const TTextureFilter& filter, float anisotropy,
                                                            const TTextureWrap2D& wrap,
                                                            const TCompositeImage* composite, bool guiTexture,
                                                            bool flipVertical) {
  // The record matches only when all these settings are equal, with anisotropy compared exactly.
  // On a hit `image` and `composite` are not read, and the texture loaded first is returned.
  if (TTextureImageCache* shared =
          TakeShared(FTextureImageCaches, fullUrl, "TextureImage", [&](const TTextureImageCache& r) {
            return r.FlipVertical == flipVertical && r.Filter == filter && r.Anisotropy == anisotropy &&
                   r.Wrap == wrap && r.GUITexture == guiTexture;
          }))
    return shared->GLName;
  const uint32_t name = LoadGLTexture(image, filter, wrap, composite, guiTexture);
  // The anisotropy call takes a target instead of a name, so the texture must be the bound one,
  // whatever LoadGLTexture left bound.
  glBindTexture(GL_TEXTURE_2D, name);
  TexParameterMaxAnisotropy(GL_TEXTURE_2D, anisotropy);
  auto record = std::make_unique<TTextureImageCache>();
  record->FullUrl = fullUrl;
  record->FlipVertical = flipVertical;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->Wrap = wrap;
  record->GUITexture = guiTexture;
  return AddTexture(FTextureImageCaches, std::move(record), name, "TextureImage");
}

void TGLRendererContextCache::TextureImage_DecReference(uint32_t glName) {
  ReleaseTexture(FTextureImageCaches, glName, "TextureImage_DecReference", "TextureImage");
  CheckFreeWhenEmpty();
}

// ---------------------------------------------------------------------------------------------
// Videos

TGLVideo3D* TGLRendererContextCache::TextureVideo_IncReference(const TVideo& video, const std::string& fullUrl,
                                                               bool flipVertical, const TTextureFilter& filter,
                                                               float anisotropy, const TTextureWrap2D& wrap,
                                                               bool guiTexture) {
  // Videos do not use AddTexture and ReleaseTexture, because their record owns a TGLVideo3D object
  // instead of a texture name.
  if (TTextureVideoCache* shared =
          TakeShared(FTextureVideoCaches, fullUrl, "TextureVideo", [&](const TTextureVideoCache& r) {
            return r.FlipVertical == flipVertical && r.Filter == filter && r.Anisotropy == anisotropy &&
                   r.Wrap == wrap && r.GUITexture == guiTexture;
          }))
    return shared->GLVideo.get();
  auto record = std::make_unique<TTextureVideoCache>();
  record->GLVideo = std::make_unique<TGLVideo3D>(video, filter, anisotropy, wrap, guiTexture);
  record->FullUrl = fullUrl;
  record->FlipVertical = flipVertical;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->Wrap = wrap;
  record->GUITexture = guiTexture;
  record->References = 1;
  // The raw pointer is taken before the record moves into the list. It stays valid when the vector
  // grows, since the object lives on the heap, and it dies with the last release.
  TGLVideo3D* result = record->GLVideo.get();
  FTextureVideoCaches.push_back(std::move(record));
  LogIncrement("TextureVideo " + fullUrl, 1);
  return result;
}

void TGLRendererContextCache::TextureVideo_DecReference(TGLVideo3D* video) {
  for (size_t i = 0; i < FTextureVideoCaches.size(); ++i) {
    TTextureVideoCache& record = *FTextureVideoCaches[i];
    // Searches by the address of the object given out by TextureVideo_IncReference. A pointer that
    // was never given out, or was already fully released, falls through to the exception.
    if (record.GLVideo.get() != video) continue;
    LogDecrement("TextureVideo " + record.FullUrl, record.References - 1);
    // Erasing the record destroys the TGLVideo3D with it. `record` and `i` are not used after
    // this, and the method returns without going on with the loop.
    if (--record.References == 0) FTextureVideoCaches.erase(FTextureVideoCaches.begin() + static_cast<int64_t>(i));
    CheckFreeWhenEmpty();
    return;
  }
  throw EInternalError::CreateFmt("TGLRendererContextCache.TextureVideo_DecReference: no reference found to texture %s",
                                  PointerToStr(video));
}

// ---------------------------------------------------------------------------------------------
// Cube maps and 3D textures

uint32_t TGLRendererContextCache::TextureCubeMap_IncReference(const std::string& fullUrl,
                                                              const TTextureFilter& filter, float anisotropy,
                                                              const TCubeMapFaces& sides,
                                                              const TCompositeImage* composite) {
  // Wrapping is not part of the comparison, since it is set the same way for all cube maps made
  // here.
  if (TTextureCubeMapCache* shared =
          TakeShared(FTextureCubeMapCaches, fullUrl, "Cube map", [&](const TTextureCubeMapCache& r) {
            return r.Filter == filter && r.Anisotropy == anisotropy;
          }))
    return shared->GLName;
  const uint32_t name = NewTexture(GL_TEXTURE_CUBE_MAP, [&](uint32_t texture) {
    SetTextureFilter(GL_TEXTURE_CUBE_MAP, filter);
    // Clamping keeps a lookup near the border of one side from blending in texels of the opposite
    // border. GL_CLAMP_TO_EDGE is the choice when GLFeatures is null.
    const GLint clamp = static_cast<GLint>(GLFeatures ? GLFeatures->ClampToEdgeMode : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, clamp);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, clamp);
    // Mipmaps are asked for only when the filter reads them. OpenGL treats a texture with a mipmap
    // filter but missing levels as incomplete.
    LoadGLCubeMapTexture(texture, sides, composite, filter.NeedsMipmaps());
    TexParameterMaxAnisotropy(GL_TEXTURE_CUBE_MAP, anisotropy);
  });
  auto record = std::make_unique<TTextureCubeMapCache>();
  record->FullUrl = fullUrl;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  return AddTexture(FTextureCubeMapCaches, std::move(record), name, "Cube map");
}

void TGLRendererContextCache::TextureCubeMap_DecReference(uint32_t glName) {
  ReleaseTexture(FTextureCubeMapCaches, glName, "TextureCubeMap_DecReference", "Cube map");
  CheckFreeWhenEmpty();
}

uint32_t TGLRendererContextCache::Texture3D_IncReference(const std::string& fullUrl, const TTextureFilter& filter,
                                                         float anisotropy, const TTextureWrap3D& wrap,
                                                         const TEncodedImage& image,
                                                         const TCompositeImage* composite) {
  // A 3D texture wraps along three axes, so `Wrap` here compares S, T and R together.
  if (TTexture3DCache* shared = TakeShared(FTexture3DCaches, fullUrl, "Texture3D", [&](const TTexture3DCache& r) {
        return r.Filter == filter && r.Anisotropy == anisotropy && r.Wrap == wrap;
      }))
    return shared->GLName;
  const uint32_t name = NewTexture(GL_TEXTURE_3D, [&](uint32_t texture) {
    // The loader works on a copy, so the record below keeps the filter that was asked for, which
    // is what later requests are compared with.
    TTextureFilter usedFilter = filter;
    LoadGLTexture3D(texture, image, usedFilter, composite);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap.Data[0]));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap.Data[1]));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap.Data[2]));
    TexParameterMaxAnisotropy(GL_TEXTURE_3D, anisotropy);
  });
  auto record = std::make_unique<TTexture3DCache>();
  record->FullUrl = fullUrl;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->Wrap = wrap;
  return AddTexture(FTexture3DCaches, std::move(record), name, "Texture3D");
}

void TGLRendererContextCache::Texture3D_DecReference(uint32_t glName) {
  ReleaseTexture(FTexture3DCaches, glName, "Texture3D_DecReference", "Texture3D");
  CheckFreeWhenEmpty();
}

// ---------------------------------------------------------------------------------------------
// Depth and float textures

namespace {

// A new 2D texture without pixels of `width` x `height`, bound, its filter and wrap set, its
// memory counted as `bytes` of `kind`.
uint32_t NewEmptyTexture2D(const std::string& fullUrl, const TTextureFilter& filter, const TTextureWrap2D& wrap,
                           GLint internalFormat, GLenum format, GLenum type, int32_t width, int32_t height,
                           const char* kind, int64_t bytes) {
  // The name is ignored, as the calls inside act on the bound texture. Only level 0 gets storage,
  // and the null pixel pointer leaves its contents undefined until something is rendered or copied
  // into it.
  const uint32_t name = NewTexture(GL_TEXTURE_2D, [&](uint32_t) {
    SetTextureFilter(GL_TEXTURE_2D, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap.Data[0]));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap.Data[1]));
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
  });
  TextureMemoryProfiler().Allocate(name, fullUrl, kind, bytes, false, width, height, 1);
  return name;
}

}  // namespace

uint32_t TGLRendererContextCache::TextureDepth_IncReference(const std::string& fullUrl, const TTextureWrap2D& wrap,
                                                            TDepthCompareMode compareMode, int32_t width,
                                                            int32_t height, bool visualizeDepthMap) {
  if (TTextureDepthOrFloatCache* shared =
          TakeShared(FTextureDepthOrFloatCaches, fullUrl, "Depth texture",
                     [&](const TTextureDepthOrFloatCache& r) { return r.Wrap == wrap; }))
    return shared->GLName;
  // Linear filters without mipmaps suit a texture that has only level 0. The cast to int64_t comes
  // before the multiplication, so 50000 x 50000 gives 2,500,000,000 instead of overflowing 32
  // bits.
  const uint32_t name =
      NewEmptyTexture2D(fullUrl, TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear), wrap,
                        GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, width, height, "depth-byte",
                        int64_t(width) * height);
  // The calls below rely on the new texture still being bound. Without ARB_shadow the texture is
  // still made and cached, only without a comparison mode, and a warning is logged.
  if (GLFeatures && GLFeatures->ARB_shadow) {
    if (visualizeDepthMap || compareMode == TDepthCompareMode::dcNone) {
      // With comparison off, sampling returns the stored depth itself, which is what showing the
      // depth map needs.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    } else {
      // Sampling now compares the R texture coordinate with the stored depth and returns the
      // result. With GL_LEQUAL, R = 0.4 against a stored 0.5 passes and gives 1, while R = 0.6
      // gives 0. dcNone was handled above, so the other case here is dcCompareRGEqual.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC,
                      compareMode == TDepthCompareMode::dcCompareRLEqual ? GL_LEQUAL : GL_GEQUAL);
    }
    // The sampled value goes to red, green and blue alike, with alpha 1.
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  } else {
    LogWarning("VRML/X3D", "OpenGL doesn't support ARB_shadow, we cannot set depth comparison for depth texture");
  }
  auto record = std::make_unique<TTextureDepthOrFloatCache>();
  record->FullUrl = fullUrl;
  record->Wrap = wrap;
  return AddTexture(FTextureDepthOrFloatCaches, std::move(record), name, "Depth texture");
}

uint32_t TGLRendererContextCache::TextureFloat_IncReference(const std::string& fullUrl, const TTextureFilter& filter,
                                                            const TTextureWrap2D& wrap, int32_t width,
                                                            int32_t height, bool precision32) {
  if (TTextureDepthOrFloatCache* shared =
          TakeShared(FTextureDepthOrFloatCaches, fullUrl, "Float texture",
                     [&](const TTextureDepthOrFloatCache& r) { return r.Wrap == wrap; }))
    return shared->GLName;
  // The filter is the caller's choice, but only level 0 is allocated. With a mipmap filter the
  // texture is incomplete until the other levels are made.
  const uint32_t name = NewEmptyTexture2D(fullUrl, filter, wrap, precision32 ? GL_RGB32F : GL_RGB16F, GL_RGB, GL_FLOAT,
                                          width, height, "rgb-float", int64_t(width) * height * 12);
  auto record = std::make_unique<TTextureDepthOrFloatCache>();
  record->FullUrl = fullUrl;
  record->Wrap = wrap;
  return AddTexture(FTextureDepthOrFloatCaches, std::move(record), name, "Float texture");
}

void TGLRendererContextCache::TextureDepth_DecReference(uint32_t glName) {
  ReleaseTexture(FTextureDepthOrFloatCaches, glName, "TextureDepth_DecReference", "Depth texture");
  CheckFreeWhenEmpty();
}

void TGLRendererContextCache::TextureFloat_DecReference(uint32_t glName) {
  ReleaseTexture(FTextureDepthOrFloatCaches, glName, "TextureFloat_DecReference", "Float texture");
  CheckFreeWhenEmpty();
}

// ---------------------------------------------------------------------------------------------
// Shapes

TShapeCache* TGLRendererContextCache::Shape_IncReference(TX3DRendererShape* shape, TGLRenderer* renderer) {
  // Computed before the lookup, because it decides whether the transformation matters, is compared
  // with existing records and is stored in a new one.
  const TFogParameters fog = ComputeFog(shape->Fog, renderer->RenderOptions->Mode);
  TAbstractGeometryNode* geometry = shape->Geometry(false);
  TX3DGraphTraverseState* state = shape->State(false);
  // Must be 0 or 1, the two entries of FShapeLists.
  const int32_t list = shape->CacheList();
  TShapeList& shapes = FShapeLists[list];
  // Only list 0 is searched. A shape of list 1 gets a new record on each call, even when an equal
  // one exists.
  if (list == 0) {
    const TAbstractShapeNode* shapeNode = state->CurrentShape;
    // A state without a shape node, or a shape node without an appearance, counts as having no
    // shaders.
    const TAppearanceNode* appearance = shapeNode ? shapeNode->GetAppearance() : nullptr;
    const bool hasShaders = appearance && appearance->FdShaders->Count() > 0;
    // Example: one geometry node placed at two positions shares a record under plain fog and no
    // shaders. With shaders or volumetric fog, the different transformations give two records.
    const bool ignoreTransform = !hasShaders && !fog.Volumetric;
    // The key is the address of the node, so two nodes with the same contents do not share. Only
    // records of this node are compared.
    auto [begin, end] = shapes.ByGeometry.equal_range(geometry);
    for (auto it = begin; it != end; ++it) {
      TShapeCache* record = it->second;
      if (record->Textures != renderer->RenderOptions->Textures()) continue;
      if (!record->State->SameAs(*state, ignoreTransform)) continue;
      if (record->FogVolumetric != fog.Volumetric) continue;
      // Direction and start matter only for volumetric fog. When both sides are not volumetric,
      // differences in these two values are ignored.
      if (fog.Volumetric &&
          (!TVector3::PerfectlyEquals(record->FogVolumetricDirection, fog.VolumetricDirection) ||
           record->FogVolumetricVisibilityStart != fog.VolumetricVisibilityStart))
        continue;
      ++record->References;
      if (LogRendererCache) LogLine("++", record->ToString());
      return record;
    }
  }
  auto record = std::make_unique<TShapeCache>(renderer->RenderOptions, geometry, *state);
  // Stored so that later calls can compare their fog with the one this record was made for.
  record->FogVolumetric = fog.Volumetric;
  record->FogVolumetricDirection = fog.VolumetricDirection;
  record->FogVolumetricVisibilityStart = fog.VolumetricVisibilityStart;
  record->References = 1;
  record->CacheList = list;
  TShapeCache* result = record.get();
  // The size is read before the push, so it is the index the record is about to get: with 3 items
  // present, the new one is at 3. Positions, ByGeometry and Items must change together.
  shapes.Positions[result] = shapes.Items.size();
  shapes.ByGeometry.emplace(geometry, result);
  shapes.Items.push_back(std::move(record));
  if (LogRendererCache) LogLine("++", result->ToString());
  return result;
}

void TGLRendererContextCache::Shape_DecReference(TX3DRendererShape* shape, TShapeCache*& cache) {
  // The record is sought in one list only, so the shape's CacheList must give the same list as
  // when the record was taken. A null shape means list 0.
  TShapeList& shapes = FShapeLists[shape ? shape->CacheList() : 0];
  // The pointer is looked up without being followed, so a null or unknown `cache` raises before
  // anything changes.
  auto found = shapes.Positions.find(cache);
  if (found == shapes.Positions.end())
    throw EInternalError("TGLRendererContextCache.Shape_DecReference: no reference found");
  // A local copy is needed, because the caller's variable becomes null on the next line while the
  // record is still in use.
  TShapeCache* record = cache;
  cache = nullptr;
  --record->References;
  if (LogRendererCache) LogLine("--", record->ToString());
  if (record->References == 0) {
    // Copied out first, as erasing invalidates `found`.
    const size_t index = found->second;
    shapes.Positions.erase(found);
    auto [begin, end] = shapes.ByGeometry.equal_range(record->Geometry);
    for (auto it = begin; it != end; ++it)
      if (it->second == record) {
        // Other records of the same geometry stay in the index. The loop must stop here, since the
        // erased iterator cannot be advanced.
        shapes.ByGeometry.erase(it);
        break;
      }
    // Swap with the last record, then drop it (freeing the arrays and buffers).
    if (index + 1 != shapes.Items.size()) {
      std::swap(shapes.Items[index], shapes.Items.back());
      shapes.Positions[shapes.Items[index].get()] = index;
    }
    shapes.Items.pop_back();
  }
  CheckFreeWhenEmpty();
}

// ---------------------------------------------------------------------------------------------
// Programs

TShaderProgramCache* TGLRendererContextCache::Program_IncReference(TGLRenderer* renderer, TShader& shader,
                                                                   const std::string& shapeName) {
  // The lookup compares whole keys. On a hit `renderer` and `shapeName` are not used, and the
  // program linked for the first shape is returned.
  TShaderProgramKey key = shader.ProgramKey();
  auto found = FPrograms.find(key);
  if (found != FPrograms.end()) {
    TShaderProgramCache* record = found->second.get();
    ++record->References;
    if (LogRendererCache) LogLine("++", Format("Shader program (hash %s): %d", record->Hash.ToString(), record->References));
    return record;
  }
  auto record = std::make_unique<TShaderProgramCache>();
  record->Hash = key.Hash;
  // A copy, made while `key` is still intact; it is moved into the map below.
  record->Key = key;
  record->References = 1;
  // Linked before the record enters the map, so an exception here leaves the cache unchanged. A
  // null result is stored like any other, so equal keys do not link again while the record is
  // held.
  record->ShaderProgram =
      LinkShaderProgram(shader, shapeName, [renderer] { return std::make_unique<TX3DGLSLProgram>(renderer); });
  TShaderProgramCache* result = record.get();
  FPrograms.emplace(std::move(key), std::move(record));
  if (LogRendererCache) LogLine("++", Format("Shader program (hash %s): %d", result->Hash.ToString(), 1));
  return result;
}

void TGLRendererContextCache::Program_DecReference(TShaderProgramCache*& cache) {
  // The caller holds only the record's address, so the map is walked instead of searched by key. A
  // null `cache` matches no record and ends in the exception.
  for (auto it = FPrograms.begin(); it != FPrograms.end(); ++it) {
    if (it->second.get() != cache) continue;
    TShaderProgramCache* record = cache;
    cache = nullptr;
    --record->References;
    if (LogRendererCache)
      LogLine("--", Format("Shader program (hash %s): %d", record->Hash.ToString(), record->References));
    // Destroys the record and its program. `it` is invalid afterwards, so the method returns
    // instead of continuing the loop.
    if (record->References == 0) FPrograms.erase(it);
    CheckFreeWhenEmpty();
    return;
  }
  throw EInternalError("TGLRendererContextCache.Program_DecReference: no reference found");
}

}  // namespace ostrel
