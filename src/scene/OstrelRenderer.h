// The shape renderer: TGLRenderer draws the X3D shapes of one scene with OpenGL. The scene
// opens a render with RenderBegin, hands every shape to draw to RenderShape in the order it
// chose, and closes with RenderEnd. For each shape the renderer decides the shading and the
// lighting, feeds the shader generator (TShader) with what the shape needs (material, fog,
// texture transforms, clip planes, alpha test), sets the matching fixed-function state when
// the context draws with the fixed-function pipeline, takes the shape's vertex buffers and its
// program from the renderer context cache and draws them through the mesh renderers. The same
// road runs in a preparing mode that builds everything and draws nothing.
//
// The fixed-function switches (line type, lighting, alpha test and cutoff, shade model, the
// material and the current colour) and the fog are cached here, the render context caches the
// rest: only what changes reaches OpenGL. Main thread, with the OpenGL context current.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelRenderOptions.h"
#include "scene/OstrelShader.h"
#include "scene/OstrelShapes.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

class TGLRenderer;
class TGLRendererContextCache;
class TGLTextureNodes;
struct TArraysGeneratorClass;
class TLightInstancesList;
class TVRMLGLLightsRenderer;
class TRenderingCamera;
class TShaderProgramCache;
class TShapeCache;

// `object` as a T when it is one (through the class records, which is cheaper than
// dynamic_cast), else null.
template <class T, class U>
T* ObjectAs(U* object) {
  return object && object->template Is<T>() ? static_cast<T*>(object) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Fog

// The fog a shape is drawn with, as the renderer computes it from a Fog or LocalFog node.
struct TFogParameters {
  bool Enabled = false;
  TFogType Type = TFogType::ftLinear;
  TVector3 Color;
  float LinearEnd = 0;
  float ExpDensity = 0;
  bool Volumetric = false;
  TVector3 VolumetricDirection;
  float VolumetricVisibilityStart = 0;
  // Volumetric fog was asked for on a context without fog coordinates (the fixed-function
  // pipeline then draws depth fog 5 times as far).
  bool VolumetricUnsupported = false;
};

// The fog of `fogNode` (a TFogNode or TLocalFogNode; anything else or null: none) in the
// rendering `mode` (fog only in full mode, 0): enabled when its visibility range is not 0;
// volumetric when the node asks for it and the context has fog coordinates.
TFogParameters ComputeFog(TX3DNode* fogNode, int32_t mode);

// ---------------------------------------------------------------------------------------------
// Programs of shapes

// The program class of shapes: a GLSL program whose uniform values are sent only when they
// differ from the last ones sent (CacheUniformValues), with the locations of the standard
// attributes looked up once.
class TX3DGLSLProgram : public TX3DShaderProgram {
  OSTREL_CLASS(TX3DGLSLProgram, TX3DShaderProgram)
public:
  explicit TX3DGLSLProgram(TGLRenderer* renderer);

  TGLRenderer* Renderer;

  // Binds the textures that the texture fields of the shader node (UniformsTextures) hold,
  // counting units up from `boundTextureUnits`, and sets each field's integer (or integer
  // array) uniform to the units; true unless a texture failed to bind. A field whose uniform
  // the program lacks or cannot take warns (category "VRML/X3D") and is not tried again; a
  // texture beyond the units available warns "Not enough free texture units to bind all
  // textures for this GLSL shader".
  virtual bool SetupUniforms(int32_t& boundTextureUnits);

  // The attributes the mesh renderers use (location -1 when absent), found once.
  enum TStandardAttribute { saVertex, saNormal, saTangent, saColorPerVertex, saFogCoord, saCount };
  int32_t StandardAttribute(TStandardAttribute attribute);
  // "ostrel_MultiTexCoord" + unit (location -1 when absent), found once per unit.
  int32_t TexCoordAttribute(int32_t unit);

  void Link() override;

private:
  std::array<int32_t, saCount> FAttributes;
  std::vector<int32_t> FTexCoordAttributes;
};

// ---------------------------------------------------------------------------------------------
// The shape as the renderer sees it

class TX3DRendererShape : public TShape {
  OSTREL_CLASS(TX3DRendererShape, TShape)
public:
  using TShape::TShape;
  // Frees MirrorPlaneUniforms. The program slots and Cache must have been given back
  // (TGLShape's GLContextClose does it).
  ~TX3DRendererShape() override;

  static constexpr int32_t ProgramCacheCount = 12;
  // The program of each rendering pass (null: not fetched yet).
  std::array<TShaderProgramCache*, ProgramCacheCount> ProgramCache{};
  // The shape's vertex buffers (null: not taken yet).
  TShapeCache* Cache = nullptr;
  // Set by the scene before RenderShape (camera x scene transform); RenderShape multiplies
  // it by the shape's own transformation.
  TMatrix4 ModelView = TMatrix4::Identity();
  // The fog node in effect for the shape (set by the scene), or null.
  TX3DNode* Fog = nullptr;
  // The uniforms of mirror-plane texture coordinates (owned), or null.
  std::unique_ptr<TMirrorPlaneUniforms> MirrorPlaneUniforms;
  // Reset at the start of every geometry render; filled by the normal-map binding.
  bool BumpMappingAllowed = false;
  bool BumpMappingUsed = false;
  int32_t BumpMappingTextureCoordinatesId = 0;

  // Which list of the context cache holds the shape's vertex buffers: 0, or 1 for the
  // shapes of a batching pool.
  virtual int32_t CacheList() const { return 0; }
  // The shape's alpha mode as the renderer uses it (a scene shape caches it).
  virtual TAlphaChannel CachedAlphaChannel() { return AlphaChannel(); }

  // The last generation of the shape's arrays failed on bad content (the warning was given):
  // the shape draws nothing until its geometry changes.
  bool ArraysFailed = false;
  // The warning about a geometry kind without arrays generator was given.
  bool NoGeneratorWarned = false;
  // Cache was made for a proxy geometry that the shape has since made again: the next render
  // gives it back and takes a record for the current geometry.
  bool CacheGeometryStale = false;

  // What RenderShape derives from the shape's nodes (which nodes, the Phong and part of the
  // lighting decision, the arrays generator), made on the first render and kept until the
  // shape changes (Valid false) or the render options' Phong setting differs.
  struct TRenderDecisions {
    bool Valid = false;
    bool PhongOption = false;
    bool Phong = false;
    TAbstractShapeNode* Node = nullptr;
    TAppearanceNode* Appearance = nullptr;
    TLinePropertiesNode* LineProperties = nullptr;
    TAbstractTextureTransformNode* TextureTransform = nullptr;
    bool MultiTexture = false;
    bool FontTexture = false;
    TMaterialInfo* Material = nullptr;
    // The lighting decision's part that the nodes give: material information that is not
    // unlit, not pure emissive without colour nodes, and a lit geometry.
    bool LitMaterial = false;
    bool PhongMaterial = false, PhysicalMaterial = false, UnlitMaterial = false;
    const TArraysGeneratorClass* Generator = nullptr;
    bool Shaders = false;
    int32_t MainTextureMapping = -1;
    // The main texture of the state, or null.
    TX3DNode* MainTexture = nullptr;
    // A PointSet or IndexedLineSet (drawn without textures).
    bool Untextured = false;
  } Decisions;
};

// ---------------------------------------------------------------------------------------------
// The renderer

// Called for every light the renderer puts into a shape; false switches the light off.
using TLightRenderEvent = TMethod<void(const TLightInstance& Light, bool& LightOn)>;

// The lighting, gamma and texture-unit settings of the module.
enum class TGammaCorrection { gcNone, gcPhysicalMaterial, gcAlways };
// Which materials are gamma-corrected (gcPhysicalMaterial unless set).
extern TGammaCorrection GammaCorrection;

class TGLRenderer : public TObject {
  OSTREL_CLASS(TGLRenderer, TObject)
public:
  // Takes the render options (owned) and the context cache (not owned).
  TGLRenderer(std::unique_ptr<TOstrelRenderOptions> renderOptions, TGLRendererContextCache* cache);
  ~TGLRenderer() override;

  TOstrelRenderOptions* RenderOptions;
  TGLRendererContextCache* Cache;
  // 0 while drawing; 1 while preparing with vertex buffers; 2 while preparing without them.
  int32_t PrepareMode = 0;

  // The texture resource renderers, one per prepared texture node (owned).
  std::unique_ptr<TGLTextureNodes> TextureNodes;

  // Releases every texture-resource renderer and screen-effect program.
  void UnprepareAll();
  // A texture resource renderer for every texture of `shape` (its texture enumeration).
  void PrepareTextures(TX3DRendererShape* shape);
  // Frees the resource renderer of `node` (a texture node that changed).
  void UnprepareTexture(TX3DNode* node);

  // Opens a render: keeps the lights and camera, the pass is the sum of the three parts.
  // Raises EInternalError when no render context is current.
  void RenderBegin(TLightInstancesList* baseLights, TRenderingCamera* renderingCamera,
                   const TLightRenderEvent& lightRenderEvent, uint8_t internalPass, uint8_t scenePass,
                   uint8_t userPass);
  // Draws (or prepares) one shape whose ModelView and Fog the caller has set.
  void RenderShape(TX3DRendererShape* shape);
  // Closes the render: the neutral fixed-function state (no textures, lighting, fog, stipple,
  // depth test), no face culling, counter-clockwise front faces, no program.
  void RenderEnd();

  // Gives back every cache reference of `shape` (its vertex buffers and programs).
  void UnprepareShape(TX3DRendererShape* shape);

  // Regenerates the generated texture `textureNode` (GeneratedCubeMapTexture,
  // GeneratedShadowMap or RenderedTexture; other nodes are ignored) of `shape` when its update
  // mode asks: "NEXT_FRAME_ONLY" (then set back to "NONE"), or "ALWAYS" with `handler` (its
  // update record) marked. Renders through `render` with the projection range; a rendered
  // texture takes the current viewpoint and camera view. Runs outside RenderBegin .. RenderEnd.
  void UpdateGeneratedTextures(TX3DRendererShape* shape, TX3DNode* textureNode, TGeneratedTextureHandler* handler,
                               const TRenderEverythingEvent& render, float projectionNear, float projectionFar,
                               TX3DNode* currentViewpoint, bool cameraViewKnown, const TVector3& cameraPosition,
                               const TVector3& cameraDirection, const TVector3& cameraUp);

  // ---- State of the current render (read by the mesh renderers)

  TShader& Shader() { return *FShader; }
  TLightInstancesList* BaseLights() const { return FBaseLights; }
  TRenderingCamera* RenderingCamera() const { return FRenderingCamera; }
  // The lights renderer of the current render (null outside RenderBegin .. RenderEnd).
  TVRMLGLLightsRenderer* LightsRenderer() const { return FLightsRenderer.get(); }
  uint8_t Pass() const { return FPass; }
  uint32_t TexCoordsNeeded = 0;
  uint32_t BoundTextureUnits = 0;
  bool FixedFunctionAlphaTest() const { return FFixedFunctionAlphaTest; }
  // The shade model of the fixed-function pipeline (cached; glShadeModel on change).
  void SetSmoothShading(bool value);
  // The renderer's fog of the current shape.
  const TFogParameters& Fog() const { return FFog; }

  // A texture matrix of `unit` was pushed for the current shape (popped with the shape's
  // texture transforms).
  void NoteTextureMatrixPushed(int32_t unit) { FTextureTransformUnitsUsedMore.push_back(unit); }
  // The current colour of the fixed-function pipeline (cached within a render).
  void SetFixedFunctionColor(const TVector4& color);

private:
  void ResetFixedFunctionState(bool beginning);
  void SetLineType(int32_t value);
  void SetFixedFunctionLighting(bool value);
  void SetFixedFunctionAlphaTest(bool value);
  void SetFixedFunctionAlphaCutoff(float value);
  bool PhongShadingFor(TX3DRendererShape* shape);
  // The shape's decisions, made again when not valid.
  const TX3DRendererShape::TRenderDecisions& Decide(TX3DRendererShape* shape);
  void ApplyLineProperties(TX3DRendererShape* shape);
  void ApplyMaterial(TX3DRendererShape* shape, bool& lighting);
  void ApplyFixedFunctionMaterial(TMaterialInfo* info, bool lighting, TAbstractGeometryNode* geometry);
  void ApplyFog(TX3DRendererShape* shape);
  void ApplyTextureTransform(TX3DRendererShape* shape);
  void PopTextureTransform();
  int32_t CustomShaderTextureCount(TX3DRendererShape* shape);
  void RenderGeometry(TX3DRendererShape* shape, bool lighting);
  void PrepareArrays(TX3DRendererShape* shape, const struct TArraysGeneratorClass& generatorClass,
                     class TShaderCoordinateRenderer& meshRenderer, bool lighting);
  void ActivateTextureUnit(int32_t unit);
  // Binds the textures of the texture step (font, main, shadow maps) from BoundTextureUnits on.
  void BindTextures(TX3DRendererShape* shape);
  // The normal map and the material's surface textures, continuing at BoundTextureUnits.
  void BindNormalMap(TX3DRendererShape* shape);
  void BindSurfaceTextures(TX3DRendererShape* shape);
  // One surface texture: skipped without a texture, a unit or a loaded 2D texture.
  void BindSurfaceTexture(TSurfaceTexture kind, TX3DNode* texture, int32_t coordinatesId, const char* uniformName,
                          const std::string& plugCode);

  std::unique_ptr<TShader> FShader;
  TLightInstancesList* FBaseLights = nullptr;
  TRenderingCamera* FRenderingCamera = nullptr;
  TLightRenderEvent FLightRenderEvent;
  // The lights of the current render (made by RenderBegin, freed by RenderEnd).
  std::unique_ptr<TVRMLGLLightsRenderer> FLightsRenderer;
  uint8_t FPass = 0;
  bool FInRender = false;

  // Fixed-function caches.
  bool FSmoothShading = true;
  bool FFixedFunctionLighting = false;
  bool FFixedFunctionAlphaTest = false;
  float FFixedFunctionAlphaCutoff = 0.5f;
  int32_t FLineType = 0;
  bool FColorKnown = false;
  TVector4 FColor;
  struct TMaterialState {
    bool Known = false;
    TVector4 Ambient, Diffuse, Specular, Emission;
    float Shininess = 0;
  } FMaterialState;

  // The fog of the current shape.
  TX3DNode* FFogNode = nullptr;
  TFogParameters FFog;

  // The texture units whose texture matrix was pushed for the current shape.
  int32_t FTextureTransformUnitsUsed = 0;
  std::vector<int32_t> FTextureTransformUnitsUsedMore;
  int32_t FFirstTextureUnit = 0;
};

}  // namespace ostrel
