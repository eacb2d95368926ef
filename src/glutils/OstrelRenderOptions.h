// How a scene is rendered: lighting, textures and their filters, bump mapping, Phong shading,
// shadow-map sampling, blending, occlusion culling, point and line sizes, wireframe effects.
// TOstrelRenderOptions is a serialisable component (design files and the inspector see its
// published properties); its enumerations are also used by 2D drawing and texture loading.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"

namespace ostrel {

enum class TAutoMinificationFilter {
  minNearest, minLinear, minNearestMipmapNearest, minNearestMipmapLinear, minLinearMipmapNearest,
  minLinearMipmapLinear, minDefault, minFastest, minNicest
};
enum class TAutoMagnificationFilter { magNearest, magLinear, magDefault, magFastest, magNicest };
enum class TBumpMapping { bmNone, bmBasic, bmParallax, bmSteepParallax, bmSteepParallaxShadowing };
enum class TShadowSampling { ssSimple, ssPCF4, ssPCF4Bilinear, ssPCF16, ssVarianceShadowMaps };
enum class TBlendingSourceFactor {
  bsSrcAlpha, bsOneMinusSrcAlpha, bsZero, bsOne, bsDstColor, bsSrcColor, bsDstAlpha,
  bsOneMinusDstColor, bsOneMinusSrcColor, bsOneMinusDstAlpha, bsSrcAlphaSaturate,
  bsConstantColor, bsOneMinusConstantColor, bsConstantAlpha, bsOneMinusConstantAlpha
};
// As the source factors, without the saturate factor.
enum class TBlendingDestinationFactor {
  bdSrcAlpha, bdOneMinusSrcAlpha, bdZero, bdOne, bdDstColor, bdSrcColor, bdDstAlpha,
  bdOneMinusDstColor, bdOneMinusSrcColor, bdOneMinusDstAlpha, bdConstantColor,
  bdOneMinusConstantColor, bdConstantAlpha, bdOneMinusConstantAlpha
};
enum class TBlendingSort { bsNone, bs2D, bs3D };
enum class TWireframeEffect { weNormal, weWireframeOnly, weSolidWireframe, weSilhouette };

class TOstrelRenderOptions;
using TRenderOptionsEvent = TMethod<void(TOstrelRenderOptions* Options)>;

// The render settings of one scene (owned by it or by whoever creates it). Every published
// property is written to design files (none has a declared default); omitted ones keep the
// constructor's values. Settings that invalidate prepared GPU data call
// InvalidateCachedResources, as each setter says.
class TOstrelRenderOptions : public TComponent {
  OSTREL_CLASS(TOstrelRenderOptions, TComponent)
public:
  // The defaults of every setting; then OnCreate, when set, may change them.
  explicit TOstrelRenderOptions(TComponent* owner);
  ~TOstrelRenderOptions() override;

  // Called with every new object at the end of its constructor (unset unless the application
  // assigns it), to change the defaults of all render options in one place.
  static TRenderOptionsEvent OnCreate;

  // The resource hook: prepared rendering resources are no longer valid. Nothing here; the
  // scene's options override it.
  virtual void InvalidateCachedResources() {}
  // Whether vertex arrays built under `other` can serve this object: the same Textures.
  virtual bool ShapeCacheCompatible(const TOstrelRenderOptions& other) const;
  // From another TOstrelRenderOptions: Lighting, SceneLights, Textures, MinificationFilter,
  // MagnificationFilter, PointSize, LineWidth, Blending, BlendingSourceFactor,
  // BlendingDestinationFactor, BlendingSort, OcclusionSort, OcclusionQuery and
  // HierarchicalOcclusionQuery; nothing else. Raises EConvertError "Cannot assign a X to a
  // TOstrelRenderOptions" for any other source (or null).
  virtual void Assign(const TObject* source);

  bool Lighting() const { return FLighting; }
  void SetLighting(bool v) { FLighting = v; }
  bool SceneLights() const { return FSceneLights; }
  void SetSceneLights(bool v) { FSceneLights = v; }
  // When changed: the resource hook, then the value.
  bool Textures() const { return FTextures; }
  void SetTextures(bool v);
  TAutoMinificationFilter MinificationFilter() const { return FMinificationFilter; }
  void SetMinificationFilter(TAutoMinificationFilter v);
  TAutoMagnificationFilter MagnificationFilter() const { return FMagnificationFilter; }
  void SetMagnificationFilter(TAutoMagnificationFilter v);
  float PointSize() const { return FPointSize; }
  void SetPointSize(float v) { FPointSize = v; }
  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float v) { FLineWidth = v; }
  TBumpMapping BumpMapping() const { return FBumpMapping; }
  void SetBumpMapping(TBumpMapping v);
  // When changed: the value, then the resource hook.
  bool PhongShading() const { return FPhongShading; }
  void SetPhongShading(bool v);
  // The resource hook only when the change enters or leaves ssVarianceShadowMaps.
  TShadowSampling ShadowSampling() const { return FShadowSampling; }
  void SetShadowSampling(TShadowSampling v);
  uint32_t MaxLightsPerShape() const { return FMaxLightsPerShape; }
  void SetMaxLightsPerShape(uint32_t v) { FMaxLightsPerShape = v; }
  bool Blending() const { return FBlending; }
  void SetBlending(bool v) { FBlending = v; }
  TBlendingSourceFactor BlendingSourceFactor() const { return FBlendingSourceFactor; }
  void SetBlendingSourceFactor(TBlendingSourceFactor v) { FBlendingSourceFactor = v; }
  TBlendingDestinationFactor BlendingDestinationFactor() const { return FBlendingDestinationFactor; }
  void SetBlendingDestinationFactor(TBlendingDestinationFactor v) { FBlendingDestinationFactor = v; }
  TBlendingSort BlendingSort() const { return FBlendingSort; }
  void SetBlendingSort(TBlendingSort v) { FBlendingSort = v; }
  bool OcclusionSort() const { return FOcclusionSort; }
  void SetOcclusionSort(bool v) { FOcclusionSort = v; }
  TWireframeEffect WireframeEffect() const { return FWireframeEffect; }
  void SetWireframeEffect(TWireframeEffect v) { FWireframeEffect = v; }
  float SolidWireframeScale() const { return FSolidWireframeScale; }
  void SetSolidWireframeScale(float v) { FSolidWireframeScale = v; }
  float SolidWireframeBias() const { return FSolidWireframeBias; }
  void SetSolidWireframeBias(float v) { FSolidWireframeBias = v; }
  float SilhouetteScale() const { return FSilhouetteScale; }
  void SetSilhouetteScale(float v) { FSilhouetteScale = v; }
  float SilhouetteBias() const { return FSilhouetteBias; }
  void SetSilhouetteBias(float v) { FSilhouetteBias = v; }
  // When changed: the value, then the resource hook only when it became true.
  bool OcclusionQuery() const { return FOcclusionQuery; }
  void SetOcclusionQuery(bool v);
  // Black by default; published through WireframeColorPersistent (owned).
  TOstrelColorRGB WireframeColor() const { return FWireframeColor; }
  void SetWireframeColor(const TOstrelColorRGB& v) { FWireframeColor = v; }
  TOstrelColorRGBPersistent& WireframeColorPersistent() const { return *FWireframeColorPersistent; }

  // Settings only the scene renderer reads and writes.
  // Custom GLSL programs replacing the generated shaders (normal and alpha-tested); not owned.
  TObject* CustomShader = nullptr;
  TObject* CustomShaderAlphaTest = nullptr;
  // The rendering mode: 0 full, 1 solid colour, 2 depth only (set while rendering shadow maps).
  int32_t Mode = 0;
  // The colour of the solid-colour mode (white), and whether that mode draws in the
  // transparent pass (blending) instead of the opaque one.
  TOstrelColorRGB SolidColor{1, 1, 1};
  bool SolidColorBlending = false;
  bool DepthTest = true;
  // Shadow maps are drawn as depth images (GeneratedShadowMap's textures compare nothing).
  bool VisualizeDepthMap = false;
  // Copied by Assign with OcclusionQuery.
  bool HierarchicalOcclusionQuery = false;

private:
  bool FLighting = true, FSceneLights = true, FTextures = true;
  TAutoMinificationFilter FMinificationFilter = TAutoMinificationFilter::minDefault;
  TAutoMagnificationFilter FMagnificationFilter = TAutoMagnificationFilter::magDefault;
  float FPointSize = 3, FLineWidth = 2;
  TBumpMapping FBumpMapping = TBumpMapping::bmSteepParallaxShadowing;
  bool FPhongShading = false;
  TShadowSampling FShadowSampling = TShadowSampling::ssPCF16;
  uint32_t FMaxLightsPerShape = 8;
  bool FBlending = true;
  TBlendingSourceFactor FBlendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha;
  TBlendingDestinationFactor FBlendingDestinationFactor = TBlendingDestinationFactor::bdOneMinusSrcAlpha;
  TBlendingSort FBlendingSort = TBlendingSort::bs3D;
  bool FOcclusionSort = false;
  TWireframeEffect FWireframeEffect = TWireframeEffect::weNormal;
  float FSolidWireframeScale = 1, FSolidWireframeBias = 1, FSilhouetteScale = 5, FSilhouetteBias = 5;
  bool FOcclusionQuery = false;
  TOstrelColorRGB FWireframeColor{0, 0, 0};
  std::unique_ptr<TOstrelColorRGBPersistent> FWireframeColorPersistent;
};

// Fills the published-property table of TOstrelRenderOptions. Idempotent; the first
// construction calls it too.
void RegisterOstrelRenderOptionsProperties();

}  // namespace ostrel
