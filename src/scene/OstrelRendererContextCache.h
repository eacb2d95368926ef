// The renderer context cache: the OpenGL resources that shapes, texture nodes and scenes share
// within one context, each reference counted. Asking again with an equal key returns the same
// object and counts one more reference; giving it back counts one less and frees the object
// at zero. Kept: 2D textures of images, video textures, cube maps, 3D textures, depth and float
// textures, shape vertex buffers (TShapeCache) and linked shape programs. One global instance,
// GLContextCache, made by the rendering module's start-up and handed to every TGLRenderer.
//
// The cache does not watch the context: every user gives back its resources when its context
// closes (while it is current). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/OstrelClasses.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLShaders.h"
#include "scene/OstrelShader.h"
#include "scene/OstrelShapeVertexBuffers.h"

namespace ostrel {

class TCompositeImage;
class TEncodedImage;
class TGLRenderer;
class TVideo;
class TX3DRendererShape;

// When true, every increment logs (category "++") and every decrement (category "--") the
// resource and its new count; false unless set.
extern bool LogRendererCache;

// The comparison of a depth texture (GeneratedShadowMap.compareMode, in its order).
enum class TDepthCompareMode { dcCompareRLEqual, dcCompareRGEqual, dcNone };

struct TTextureImageCache {
  std::string FullUrl;
  bool FlipVertical = false;
  TTextureFilter Filter;
  float Anisotropy = 0;
  TTextureWrap2D Wrap;
  bool GUITexture = false;
  int32_t References = 0;
  uint32_t GLName = 0;
};

struct TTextureVideoCache {
  std::string FullUrl;
  bool FlipVertical = false;
  TTextureFilter Filter;
  float Anisotropy = 0;
  TTextureWrap2D Wrap;
  bool GUITexture = false;
  int32_t References = 0;
  std::unique_ptr<TGLVideo3D> GLVideo;
};

struct TTextureCubeMapCache {
  std::string FullUrl;
  TTextureFilter Filter;
  float Anisotropy = 0;
  int32_t References = 0;
  uint32_t GLName = 0;
};

struct TTexture3DCache {
  std::string FullUrl;
  TTextureFilter Filter;
  float Anisotropy = 0;
  TTextureWrap3D Wrap;
  int32_t References = 0;
  uint32_t GLName = 0;
};

// Depth and float textures share one list.
struct TTextureDepthOrFloatCache {
  std::string FullUrl;
  TTextureWrap2D Wrap;
  int32_t References = 0;
  uint32_t GLName = 0;
};

// A linked program of generated code. Programs are told apart by the whole key (the hash
// first), so distinct feature sets never share one.
class TShaderProgramCache : public TObject {
  OSTREL_CLASS(TShaderProgramCache, TObject)
public:
  TShaderCodeHash Hash;
  TShaderProgramKey Key;
  // Null when neither the generated nor the fallback code could be linked: the shape then
  // draws with the fixed-function pipeline.
  std::unique_ptr<TGLSLProgram> ShaderProgram;
  int32_t References = 0;
};

class TGLRendererContextCache : public TObject {
  OSTREL_CLASS(TGLRendererContextCache, TObject)
public:
  TGLRendererContextCache();
  // Frees every record left (which frees its OpenGL objects: the context must be current
  // when anything is left).
  ~TGLRendererContextCache() override;

  // ---- Textures. Records with an empty FullUrl are never shared.

  // A 2D texture of `image` (uploaded by LoadGLTexture, then its maximum anisotropy set).
  uint32_t TextureImage_IncReference(const TEncodedImage& image, const std::string& fullUrl,
                                     const TTextureFilter& filter, float anisotropy, const TTextureWrap2D& wrap,
                                     const TCompositeImage* composite, bool guiTexture, bool flipVertical);
  // Raises EInternalError "TGLRendererContextCache.TextureImage_DecReference: no reference
  // found to texture %d" for a name the cache does not hold.
  void TextureImage_DecReference(uint32_t glName);

  TGLVideo3D* TextureVideo_IncReference(const TVideo& video, const std::string& fullUrl, bool flipVertical,
                                        const TTextureFilter& filter, float anisotropy, const TTextureWrap2D& wrap,
                                        bool guiTexture);
  // "... TextureVideo_DecReference: no reference found to texture %s" (the object's address).
  void TextureVideo_DecReference(TGLVideo3D* video);

  // The six sides in the order +X, -X, +Y, -Y, +Z, -Z.
  uint32_t TextureCubeMap_IncReference(const std::string& fullUrl, const TTextureFilter& filter, float anisotropy,
                                       const TCubeMapFaces& sides, const TCompositeImage* composite);
  void TextureCubeMap_DecReference(uint32_t glName);

  uint32_t Texture3D_IncReference(const std::string& fullUrl, const TTextureFilter& filter, float anisotropy,
                                  const TTextureWrap3D& wrap, const TEncodedImage& image,
                                  const TCompositeImage* composite);
  void Texture3D_DecReference(uint32_t glName);

  uint32_t TextureDepth_IncReference(const std::string& fullUrl, const TTextureWrap2D& wrap,
                                     TDepthCompareMode compareMode, int32_t width, int32_t height,
                                     bool visualizeDepthMap);
  // Releases a depth or a float texture of that name (they share the list).
  void TextureDepth_DecReference(uint32_t glName);
  uint32_t TextureFloat_IncReference(const std::string& fullUrl, const TTextureFilter& filter,
                                     const TTextureWrap2D& wrap, int32_t width, int32_t height,
                                     bool precision32);
  void TextureFloat_DecReference(uint32_t glName);

  // ---- Shapes and programs

  // The vertex-buffer record of `shape` as `renderer` draws it: in list 0 a record of the
  // same geometry node, the same Textures setting, an equal state (the transformation
  // ignored when the appearance has no shaders and the fog is not volumetric) and equal
  // volumetric-fog parameters is shared; otherwise a new record.
  TShapeCache* Shape_IncReference(TX3DRendererShape* shape, TGLRenderer* renderer);
  // Gives back `cache` (the shape's list) and sets it to null. Raises EInternalError
  // "TGLRendererContextCache.Shape_DecReference: no reference found" for a record the cache
  // does not hold.
  void Shape_DecReference(TX3DRendererShape* shape, TShapeCache*& cache);

  // The program of `shader`'s code: an existing record of an equal key, else a new one
  // linked now (LinkShaderProgram: the generated code, else the fallback on contexts without
  // the fixed-function pipeline, else none).
  TShaderProgramCache* Program_IncReference(TGLRenderer* renderer, TShader& shader, const std::string& shapeName);
  // Raises EInternalError "TGLRendererContextCache.Program_DecReference: no reference found".
  void Program_DecReference(TShaderProgramCache*& cache);

  // The cache frees itself (and sets `variable` to null) as soon as every list is empty:
  // now, or after the release that empties the last list.
  void FreeWhenEmpty(TGLRendererContextCache** variable);
  // Undoes FreeWhenEmpty (the rendering module started again before the cache emptied).
  void KeepWhenEmpty() {
    FFreeWhenEmpty = false;
    FFreeWhenEmptyVariable = nullptr;
  }

  // ---- State (for tests and diagnostics)

  const std::vector<std::unique_ptr<TTextureImageCache>>& TextureImageCaches() const { return FTextureImageCaches; }
  const std::vector<std::unique_ptr<TTextureVideoCache>>& TextureVideoCaches() const { return FTextureVideoCaches; }
  const std::vector<std::unique_ptr<TTextureCubeMapCache>>& TextureCubeMapCaches() const {
    return FTextureCubeMapCaches;
  }
  const std::vector<std::unique_ptr<TTexture3DCache>>& Texture3DCaches() const { return FTexture3DCaches; }
  const std::vector<std::unique_ptr<TTextureDepthOrFloatCache>>& TextureDepthOrFloatCaches() const {
    return FTextureDepthOrFloatCaches;
  }
  // Records of shape list 0 or 1.
  int64_t ShapeCachesCount(int32_t list) const { return static_cast<int64_t>(FShapeLists[list].Items.size()); }
  int64_t ProgramCachesCount() const { return static_cast<int64_t>(FPrograms.size()); }
  // Every list empty.
  bool Empty() const;

private:
  struct TShapeList {
    std::vector<std::unique_ptr<TShapeCache>> Items;
    // The position of each record in Items.
    std::unordered_map<const TShapeCache*, size_t> Positions;
    // The records of each geometry node.
    std::unordered_multimap<const void*, TShapeCache*> ByGeometry;
  };
  void CheckFreeWhenEmpty();

  std::vector<std::unique_ptr<TTextureImageCache>> FTextureImageCaches;
  std::vector<std::unique_ptr<TTextureVideoCache>> FTextureVideoCaches;
  std::vector<std::unique_ptr<TTextureCubeMapCache>> FTextureCubeMapCaches;
  std::vector<std::unique_ptr<TTexture3DCache>> FTexture3DCaches;
  std::vector<std::unique_ptr<TTextureDepthOrFloatCache>> FTextureDepthOrFloatCaches;
  TShapeList FShapeLists[2];
  // The program records, and each by its key.
  std::unordered_map<TShaderProgramKey, std::unique_ptr<TShaderProgramCache>> FPrograms;
  TGLRendererContextCache** FFreeWhenEmptyVariable = nullptr;
  bool FFreeWhenEmpty = false;
};

// The cache of the rendering module (made by InitializeRenderer); null after its finalisation
// once the cache has freed itself.
extern TGLRendererContextCache* GLContextCache;

}  // namespace ostrel
