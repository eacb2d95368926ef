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
void LogDecrement(const std::string& text, int32_t references) {
  if (LogRendererCache) LogLine("--", Format("%s: %d", text, references));
}

// The index of the first record whose GLName is `glName`; -1 when none.
template <class T>
int64_t FindName(const std::vector<std::unique_ptr<T>>& list, uint32_t glName) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->GLName == glName) return static_cast<int64_t>(i);
  return -1;
}

template <class T>
void EraseAt(std::vector<std::unique_ptr<T>>& list, int64_t index) {
  list.erase(list.begin() + index);
}

}  // namespace

TGLRendererContextCache::TGLRendererContextCache() = default;

TGLRendererContextCache::~TGLRendererContextCache() {
  for (auto& record : FTextureImageCaches) GLFreeTexture(record->GLName);
  for (auto& record : FTextureCubeMapCaches) GLFreeTexture(record->GLName);
  for (auto& record : FTexture3DCaches) GLFreeTexture(record->GLName);
  for (auto& record : FTextureDepthOrFloatCaches) GLFreeTexture(record->GLName);
}

bool TGLRendererContextCache::Empty() const {
  return FTextureImageCaches.empty() && FTextureVideoCaches.empty() && FTextureCubeMapCaches.empty() &&
         FTexture3DCaches.empty() && FTextureDepthOrFloatCaches.empty() && FShapeLists[0].Items.empty() &&
         FShapeLists[1].Items.empty() && FPrograms.empty();
}

void TGLRendererContextCache::FreeWhenEmpty(TGLRendererContextCache** variable) {
  FFreeWhenEmpty = true;
  FFreeWhenEmptyVariable = variable;
  CheckFreeWhenEmpty();
}

void TGLRendererContextCache::CheckFreeWhenEmpty() {
  if (!FFreeWhenEmpty || !Empty()) return;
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
  if (!fullUrl.empty())
    for (auto& record : FTextureImageCaches)
      if (record->FullUrl == fullUrl && record->FlipVertical == flipVertical && record->Filter == filter &&
          record->Anisotropy == anisotropy && record->Wrap == wrap && record->GUITexture == guiTexture) {
        ++record->References;
        LogIncrement("TextureImage " + fullUrl, record->References);
        return record->GLName;
      }
  const uint32_t name = LoadGLTexture(image, filter, wrap, composite, guiTexture);
  glBindTexture(GL_TEXTURE_2D, name);
  TexParameterMaxAnisotropy(GL_TEXTURE_2D, anisotropy);
  auto record = std::make_unique<TTextureImageCache>();
  record->FullUrl = fullUrl;
  record->FlipVertical = flipVertical;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->Wrap = wrap;
  record->GUITexture = guiTexture;
  record->References = 1;
  record->GLName = name;
  FTextureImageCaches.push_back(std::move(record));
  LogIncrement("TextureImage " + fullUrl, 1);
  return name;
}

void TGLRendererContextCache::TextureImage_DecReference(uint32_t glName) {
  const int64_t i = FindName(FTextureImageCaches, glName);
  if (i < 0)
    throw EInternalError::CreateFmt("TGLRendererContextCache.TextureImage_DecReference: no reference found to texture %d",
                                    glName);
  TTextureImageCache& record = *FTextureImageCaches[i];
  LogDecrement("TextureImage " + record.FullUrl, record.References - 1);
  if (--record.References == 0) {
    GLFreeTexture(record.GLName);
    EraseAt(FTextureImageCaches, i);
  }
  CheckFreeWhenEmpty();
}

// ---------------------------------------------------------------------------------------------
// Videos

TGLVideo3D* TGLRendererContextCache::TextureVideo_IncReference(const TVideo& video, const std::string& fullUrl,
                                                               bool flipVertical, const TTextureFilter& filter,
                                                               float anisotropy, const TTextureWrap2D& wrap,
                                                               bool guiTexture) {
  if (!fullUrl.empty())
    for (auto& record : FTextureVideoCaches)
      if (record->FullUrl == fullUrl && record->FlipVertical == flipVertical && record->Filter == filter &&
          record->Anisotropy == anisotropy && record->Wrap == wrap && record->GUITexture == guiTexture) {
        ++record->References;
        LogIncrement("TextureVideo " + fullUrl, record->References);
        return record->GLVideo.get();
      }
  auto record = std::make_unique<TTextureVideoCache>();
  record->GLVideo = std::make_unique<TGLVideo3D>(video, filter, anisotropy, wrap, guiTexture);
  record->FullUrl = fullUrl;
  record->FlipVertical = flipVertical;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->Wrap = wrap;
  record->GUITexture = guiTexture;
  record->References = 1;
  TGLVideo3D* result = record->GLVideo.get();
  FTextureVideoCaches.push_back(std::move(record));
  LogIncrement("TextureVideo " + fullUrl, 1);
  return result;
}

void TGLRendererContextCache::TextureVideo_DecReference(TGLVideo3D* video) {
  for (size_t i = 0; i < FTextureVideoCaches.size(); ++i) {
    TTextureVideoCache& record = *FTextureVideoCaches[i];
    if (record.GLVideo.get() != video) continue;
    LogDecrement("TextureVideo " + record.FullUrl, record.References - 1);
    if (--record.References == 0) EraseAt(FTextureVideoCaches, static_cast<int64_t>(i));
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
  if (!fullUrl.empty())
    for (auto& record : FTextureCubeMapCaches)
      if (record->FullUrl == fullUrl && record->Filter == filter && record->Anisotropy == anisotropy) {
        ++record->References;
        LogIncrement("Cube map " + fullUrl, record->References);
        return record->GLName;
      }
  uint32_t name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  try {
    SetTextureFilter(GL_TEXTURE_CUBE_MAP, filter);
    const GLint clamp = static_cast<GLint>(GLFeatures ? GLFeatures->ClampToEdgeMode : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, clamp);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, clamp);
    LoadGLCubeMapTexture(name, sides, composite, filter.NeedsMipmaps());
    TexParameterMaxAnisotropy(GL_TEXTURE_CUBE_MAP, anisotropy);
  } catch (...) {
    GLFreeTexture(name);
    throw;
  }
  auto record = std::make_unique<TTextureCubeMapCache>();
  record->FullUrl = fullUrl;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->References = 1;
  record->GLName = name;
  FTextureCubeMapCaches.push_back(std::move(record));
  LogIncrement("Cube map " + fullUrl, 1);
  return name;
}

void TGLRendererContextCache::TextureCubeMap_DecReference(uint32_t glName) {
  const int64_t i = FindName(FTextureCubeMapCaches, glName);
  if (i < 0)
    throw EInternalError::CreateFmt(
        "TGLRendererContextCache.TextureCubeMap_DecReference: no reference found to texture %d", glName);
  TTextureCubeMapCache& record = *FTextureCubeMapCaches[i];
  LogDecrement("Cube map " + record.FullUrl, record.References - 1);
  if (--record.References == 0) {
    GLFreeTexture(record.GLName);
    EraseAt(FTextureCubeMapCaches, i);
  }
  CheckFreeWhenEmpty();
}

uint32_t TGLRendererContextCache::Texture3D_IncReference(const std::string& fullUrl, const TTextureFilter& filter,
                                                         float anisotropy, const TTextureWrap3D& wrap,
                                                         const TEncodedImage& image,
                                                         const TCompositeImage* composite) {
  if (!fullUrl.empty())
    for (auto& record : FTexture3DCaches)
      if (record->FullUrl == fullUrl && record->Filter == filter && record->Anisotropy == anisotropy &&
          record->Wrap == wrap) {
        ++record->References;
        LogIncrement("Texture3D " + fullUrl, record->References);
        return record->GLName;
      }
  uint32_t name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_3D, name);
  try {
    TTextureFilter usedFilter = filter;
    LoadGLTexture3D(name, image, usedFilter, composite);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap.Data[0]));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap.Data[1]));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap.Data[2]));
    TexParameterMaxAnisotropy(GL_TEXTURE_3D, anisotropy);
  } catch (...) {
    GLFreeTexture(name);
    throw;
  }
  auto record = std::make_unique<TTexture3DCache>();
  record->FullUrl = fullUrl;
  record->Filter = filter;
  record->Anisotropy = anisotropy;
  record->Wrap = wrap;
  record->References = 1;
  record->GLName = name;
  FTexture3DCaches.push_back(std::move(record));
  LogIncrement("Texture3D " + fullUrl, 1);
  return name;
}

void TGLRendererContextCache::Texture3D_DecReference(uint32_t glName) {
  const int64_t i = FindName(FTexture3DCaches, glName);
  if (i < 0)
    throw EInternalError::CreateFmt("TGLRendererContextCache.Texture3D_DecReference: no reference found to texture %d",
                                    glName);
  TTexture3DCache& record = *FTexture3DCaches[i];
  LogDecrement("Texture3D " + record.FullUrl, record.References - 1);
  if (--record.References == 0) {
    GLFreeTexture(record.GLName);
    EraseAt(FTexture3DCaches, i);
  }
  CheckFreeWhenEmpty();
}

// ---------------------------------------------------------------------------------------------
// Depth and float textures

namespace {

void SetWrap2D(const TTextureWrap2D& wrap) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap.Data[0]));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap.Data[1]));
}

}  // namespace

int64_t TGLRendererContextCache::FindDepthOrFloat(uint32_t glName) const {
  return FindName(FTextureDepthOrFloatCaches, glName);
}

uint32_t TGLRendererContextCache::TextureDepth_IncReference(const std::string& fullUrl, const TTextureWrap2D& wrap,
                                                            TDepthCompareMode compareMode, int32_t width,
                                                            int32_t height, bool visualizeDepthMap) {
  if (!fullUrl.empty())
    for (auto& record : FTextureDepthOrFloatCaches)
      if (record->FullUrl == fullUrl && record->Wrap == wrap) {
        ++record->References;
        LogIncrement("Depth texture " + fullUrl, record->References);
        return record->GLName;
      }
  uint32_t name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  SetTextureFilter(GL_TEXTURE_2D, TextureFilter(TMinificationFilter::minLinear, TMagnificationFilter::magLinear));
  SetWrap2D(wrap);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
  TextureMemoryProfiler().Allocate(name, fullUrl, "depth-byte", int64_t(width) * height, false, width, height, 1);
  if (GLFeatures && GLFeatures->ARB_shadow) {
    if (visualizeDepthMap || compareMode == TDepthCompareMode::dcNone) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    } else {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC,
                      compareMode == TDepthCompareMode::dcCompareRLEqual ? GL_LEQUAL : GL_GEQUAL);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  } else {
    LogWarning("VRML/X3D", "OpenGL doesn't support ARB_shadow, we cannot set depth comparison for depth texture");
  }
  auto record = std::make_unique<TTextureDepthOrFloatCache>();
  record->FullUrl = fullUrl;
  record->Wrap = wrap;
  record->References = 1;
  record->GLName = name;
  FTextureDepthOrFloatCaches.push_back(std::move(record));
  LogIncrement("Depth texture " + fullUrl, 1);
  return name;
}

uint32_t TGLRendererContextCache::TextureFloat_IncReference(const std::string& fullUrl, const TTextureFilter& filter,
                                                            const TTextureWrap2D& wrap, int32_t width,
                                                            int32_t height, bool precision32) {
  if (!fullUrl.empty())
    for (auto& record : FTextureDepthOrFloatCaches)
      if (record->FullUrl == fullUrl && record->Wrap == wrap) {
        ++record->References;
        LogIncrement("Float texture " + fullUrl, record->References);
        return record->GLName;
      }
  uint32_t name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  SetTextureFilter(GL_TEXTURE_2D, filter);
  SetWrap2D(wrap);
  glTexImage2D(GL_TEXTURE_2D, 0, precision32 ? GL_RGB32F : GL_RGB16F, width, height, 0, GL_RGB, GL_FLOAT, nullptr);
  TextureMemoryProfiler().Allocate(name, fullUrl, "rgb-float", int64_t(width) * height * 12, false, width, height, 1);
  auto record = std::make_unique<TTextureDepthOrFloatCache>();
  record->FullUrl = fullUrl;
  record->Wrap = wrap;
  record->References = 1;
  record->GLName = name;
  FTextureDepthOrFloatCaches.push_back(std::move(record));
  LogIncrement("Float texture " + fullUrl, 1);
  return name;
}

void TGLRendererContextCache::ReleaseDepthOrFloat(int64_t index, const char* kind) {
  TTextureDepthOrFloatCache& record = *FTextureDepthOrFloatCaches[index];
  LogDecrement(std::string(kind) + " " + record.FullUrl, record.References - 1);
  if (--record.References == 0) {
    GLFreeTexture(record.GLName);
    EraseAt(FTextureDepthOrFloatCaches, index);
  }
  CheckFreeWhenEmpty();
}

void TGLRendererContextCache::TextureDepth_DecReference(uint32_t glName) {
  const int64_t i = FindDepthOrFloat(glName);
  if (i < 0)
    throw EInternalError::CreateFmt("TGLRendererContextCache.TextureDepth_DecReference: no reference found to texture %d",
                                    glName);
  ReleaseDepthOrFloat(i, "Depth texture");
}

void TGLRendererContextCache::TextureFloat_DecReference(uint32_t glName) {
  const int64_t i = FindDepthOrFloat(glName);
  if (i < 0)
    throw EInternalError::CreateFmt("TGLRendererContextCache.TextureFloat_DecReference: no reference found to texture %d",
                                    glName);
  ReleaseDepthOrFloat(i, "Float texture");
}

// ---------------------------------------------------------------------------------------------
// Shapes

TShapeCache* TGLRendererContextCache::Shape_IncReference(TX3DRendererShape* shape, TGLRenderer* renderer) {
  const TFogParameters fog = ComputeFog(shape->Fog, renderer->RenderOptions->Mode);
  TAbstractGeometryNode* geometry = shape->Geometry(false);
  TX3DGraphTraverseState* state = shape->State(false);
  const int32_t list = shape->CacheList();
  TShapeList& shapes = FShapeLists[list];
  if (list == 0) {
    const TAbstractShapeNode* shapeNode = state->CurrentShape;
    const TAppearanceNode* appearance = shapeNode ? shapeNode->GetAppearance() : nullptr;
    const bool hasShaders = appearance && appearance->FdShaders->Count() > 0;
    const bool ignoreTransform = !hasShaders && !fog.Volumetric;
    auto [begin, end] = shapes.ByGeometry.equal_range(geometry);
    for (auto it = begin; it != end; ++it) {
      TShapeCache* record = it->second;
      if (record->Textures != renderer->RenderOptions->Textures()) continue;
      if (!record->State->SameAs(*state, ignoreTransform)) continue;
      if (record->FogVolumetric != fog.Volumetric) continue;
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
  record->FogVolumetric = fog.Volumetric;
  record->FogVolumetricDirection = fog.VolumetricDirection;
  record->FogVolumetricVisibilityStart = fog.VolumetricVisibilityStart;
  record->References = 1;
  record->CacheList = list;
  TShapeCache* result = record.get();
  shapes.Positions[result] = shapes.Items.size();
  shapes.ByGeometry.emplace(geometry, result);
  shapes.Items.push_back(std::move(record));
  if (LogRendererCache) LogLine("++", result->ToString());
  return result;
}

void TGLRendererContextCache::Shape_DecReference(TX3DRendererShape* shape, TShapeCache*& cache) {
  TShapeList& shapes = FShapeLists[shape ? shape->CacheList() : 0];
  auto found = shapes.Positions.find(cache);
  if (found == shapes.Positions.end())
    throw EInternalError("TGLRendererContextCache.Shape_DecReference: no reference found");
  TShapeCache* record = cache;
  cache = nullptr;
  --record->References;
  if (LogRendererCache) LogLine("--", record->ToString());
  if (record->References == 0) {
    const size_t index = found->second;
    shapes.Positions.erase(found);
    auto [begin, end] = shapes.ByGeometry.equal_range(record->Geometry);
    for (auto it = begin; it != end; ++it)
      if (it->second == record) {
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
  record->Key = key;
  record->References = 1;
  record->ShaderProgram =
      LinkShaderProgram(shader, shapeName, [renderer] { return std::make_unique<TX3DGLSLProgram>(renderer); });
  TShaderProgramCache* result = record.get();
  FPrograms.emplace(std::move(key), std::move(record));
  if (LogRendererCache) LogLine("++", Format("Shader program (hash %s): %d", result->Hash.ToString(), 1));
  return result;
}

void TGLRendererContextCache::Program_DecReference(TShaderProgramCache*& cache) {
  for (auto it = FPrograms.begin(); it != FPrograms.end(); ++it) {
    if (it->second.get() != cache) continue;
    TShaderProgramCache* record = cache;
    cache = nullptr;
    --record->References;
    if (LogRendererCache)
      LogLine("--", Format("Shader program (hash %s): %d", record->Hash.ToString(), record->References));
    if (record->References == 0) FPrograms.erase(it);
    CheckFreeWhenEmpty();
    return;
  }
  throw EInternalError("TGLRendererContextCache.Program_DecReference: no reference found");
}

}  // namespace ostrel
