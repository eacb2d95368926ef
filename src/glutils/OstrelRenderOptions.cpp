/*
 * Keeps a scene's render settings, tells prepared rendering resources when a change makes them
 * stale, and publishes the settings by name for design files. The setters defined here return
 * early on an unchanged value; otherwise they store it and, depending on the setting, call the
 * virtual InvalidateCachedResources, before or after the store. Assign goes through those setters,
 * so a copy invalidates only for real differences. The constructor fills the shared property table
 * before anything else and calls OnCreate last, on a fully set up object.
 */
#include "glutils/OstrelRenderOptions.h"

#include <mutex>

namespace ostrel {

TRenderOptionsEvent TOstrelRenderOptions::OnCreate;

TOstrelRenderOptions::TOstrelRenderOptions(TComponent* owner) : TComponent(owner) {
  RegisterOstrelRenderOptionsProperties();
  FWireframeColorPersistent = std::make_unique<TOstrelColorRGBPersistent>();
  // The persistent object keeps no colour of its own for these two handlers: both lead to
  // FWireframeColor through this object, so it must not outlive it.
  FWireframeColorPersistent->GetValueHandler = MakeMethod(this, &TOstrelRenderOptions::WireframeColor);
  FWireframeColorPersistent->SetValueHandler = MakeMethod(this, &TOstrelRenderOptions::SetWireframeColor);
  // Taken before OnCreate runs, so a wireframe colour chosen there counts as different from this
  // default (black).
  FWireframeColorPersistent->DefaultValue = FWireframeColor;
  // During this call the object is still a plain TOstrelRenderOptions: a setter used by the
  // handler reaches the empty InvalidateCachedResources here, not the override of a derived class.
  if (OnCreate) OnCreate(this);
}

// Frees the object whose handlers are bound to this one first, while the colour they read and
// write still exists.
TOstrelRenderOptions::~TOstrelRenderOptions() { FWireframeColorPersistent.reset(); }

bool TOstrelRenderOptions::ShapeCacheCompatible(const TOstrelRenderOptions& other) const {
  return FTextures == other.FTextures;
}

void TOstrelRenderOptions::Assign(const TObject* source) {
  // A null source and one of another class both give null here, and the exception comes before the
  // first copy, so a failed Assign changes nothing.
  const auto* s = source ? dynamic_cast<const TOstrelRenderOptions*>(source) : nullptr;
  if (!s)
    throw EConvertError(Format("Cannot assign a %s to a %s", source ? source->ClassName() : "nil", ClassName()));
  FLighting = s->FLighting;
  FSceneLights = s->FSceneLights;
  // The hook can run several times in one Assign: a source that differs in Textures and
  // MinificationFilter runs it twice, the first time with later settings still old. Assigning an
  // object to itself never runs it.
  SetTextures(s->FTextures);
  SetMinificationFilter(s->FMinificationFilter);
  SetMagnificationFilter(s->FMagnificationFilter);
  FPointSize = s->FPointSize;
  FLineWidth = s->FLineWidth;
  SetBlending(s->FBlending);
  SetBlendingSourceFactor(s->FBlendingSourceFactor);
  SetBlendingDestinationFactor(s->FBlendingDestinationFactor);
  SetBlendingSort(s->FBlendingSort);
  FOcclusionSort = s->FOcclusionSort;
  SetOcclusionQuery(s->FOcclusionQuery);
  HierarchicalOcclusionQuery = s->HierarchicalOcclusionQuery;
}

void TOstrelRenderOptions::SetTextures(bool v) {
  if (FTextures == v) return;
  // The hook runs before the store, so an override that reads Textures still sees the old value.
  // The two filter setters and SetBumpMapping keep the same order.
  InvalidateCachedResources();
  FTextures = v;
}

void TOstrelRenderOptions::SetMinificationFilter(TAutoMinificationFilter v) {
  if (FMinificationFilter == v) return;
  InvalidateCachedResources();
  FMinificationFilter = v;
}

void TOstrelRenderOptions::SetMagnificationFilter(TAutoMagnificationFilter v) {
  if (FMagnificationFilter == v) return;
  InvalidateCachedResources();
  FMagnificationFilter = v;
}

void TOstrelRenderOptions::SetBumpMapping(TBumpMapping v) {
  if (FBumpMapping == v) return;
  InvalidateCachedResources();
  FBumpMapping = v;
}

void TOstrelRenderOptions::SetPhongShading(bool v) {
  if (FPhongShading == v) return;
  // Stored first, so here an override of the hook sees the new value.
  FPhongShading = v;
  InvalidateCachedResources();
}

void TOstrelRenderOptions::SetShadowSampling(TShadowSampling v) {
  if (FShadowSampling == v) return;
  // True when exactly one side is ssVarianceShadowMaps: ssPCF4 to ssPCF16 compares false with
  // false and keeps the resources, ssPCF16 to ssVarianceShadowMaps compares false with true and
  // invalidates them.
  if ((FShadowSampling == TShadowSampling::ssVarianceShadowMaps) !=
      (v == TShadowSampling::ssVarianceShadowMaps))
    InvalidateCachedResources();
  FShadowSampling = v;
}

void TOstrelRenderOptions::SetOcclusionQuery(bool v) {
  if (FOcclusionQuery == v) return;
  FOcclusionQuery = v;
  if (v) InvalidateCachedResources();
}

void RegisterOstrelRenderOptionsProperties() {
  static std::once_flag once;
  // Later constructions skip the lambda, so no property is registered twice; a thread arriving
  // during the first run waits until the table is complete.
  std::call_once(once, [] {
    using R = TOstrelRenderOptions;
    using K = TPropertyKind;
    const TClassInfo& c = R::StaticClass();
    auto add = [&c](TPropertyInfo p, std::vector<std::string> names = {}) {
      p.EnumNames = std::move(names);
      RegisterProperty(c, std::move(p));
    };
    add(PublishedProperty("Lighting", K::pkBoolean, &R::Lighting, &R::SetLighting));
    add(PublishedProperty("SceneLights", K::pkBoolean, &R::SceneLights, &R::SetSceneLights));
    add(PublishedProperty("Textures", K::pkBoolean, &R::Textures, &R::SetTextures));
    // Each list of names follows the declaration order of its enumeration. The compiler does not
    // check the strings against it, so an enumerator added or moved in the header needs the same
    // change here.
    add(PublishedProperty("MinificationFilter", K::pkEnumeration, &R::MinificationFilter,
                          &R::SetMinificationFilter),
        {"minNearest", "minLinear", "minNearestMipmapNearest", "minNearestMipmapLinear",
         "minLinearMipmapNearest", "minLinearMipmapLinear", "minDefault", "minFastest", "minNicest"});
    add(PublishedProperty("MagnificationFilter", K::pkEnumeration, &R::MagnificationFilter,
                          &R::SetMagnificationFilter),
        {"magNearest", "magLinear", "magDefault", "magFastest", "magNicest"});
    add(PublishedProperty("PointSize", K::pkFloat, &R::PointSize, &R::SetPointSize));
    add(PublishedProperty("LineWidth", K::pkFloat, &R::LineWidth, &R::SetLineWidth));
    add(PublishedProperty("BumpMapping", K::pkEnumeration, &R::BumpMapping, &R::SetBumpMapping),
        {"bmNone", "bmBasic", "bmParallax", "bmSteepParallax", "bmSteepParallaxShadowing"});
    add(PublishedProperty("PhongShading", K::pkBoolean, &R::PhongShading, &R::SetPhongShading));
    add(PublishedProperty("ShadowSampling", K::pkEnumeration, &R::ShadowSampling, &R::SetShadowSampling),
        {"ssSimple", "ssPCF4", "ssPCF4Bilinear", "ssPCF16", "ssVarianceShadowMaps"});
    TPropertyInfo maxLights =
        PublishedProperty("MaxLightsPerShape", K::pkInteger, &R::MaxLightsPerShape, &R::SetMaxLightsPerShape);
    maxLights.MinValue = 0;
    maxLights.MaxValue = UINT32_MAX;
    add(std::move(maxLights));
    add(PublishedProperty("Blending", K::pkBoolean, &R::Blending, &R::SetBlending));
    add(PublishedProperty("BlendingSourceFactor", K::pkEnumeration, &R::BlendingSourceFactor,
                          &R::SetBlendingSourceFactor),
        {"bsSrcAlpha", "bsOneMinusSrcAlpha", "bsZero", "bsOne", "bsDstColor", "bsSrcColor",
         "bsDstAlpha", "bsOneMinusDstColor", "bsOneMinusSrcColor", "bsOneMinusDstAlpha",
         "bsSrcAlphaSaturate", "bsConstantColor", "bsOneMinusConstantColor", "bsConstantAlpha",
         "bsOneMinusConstantAlpha"});
    // Without a saturate entry, the names after bdOneMinusDstAlpha sit one place earlier than
    // their source counterparts: bdConstantColor is at index 10, bsConstantColor at 11.
    add(PublishedProperty("BlendingDestinationFactor", K::pkEnumeration, &R::BlendingDestinationFactor,
                          &R::SetBlendingDestinationFactor),
        {"bdSrcAlpha", "bdOneMinusSrcAlpha", "bdZero", "bdOne", "bdDstColor", "bdSrcColor",
         "bdDstAlpha", "bdOneMinusDstColor", "bdOneMinusSrcColor", "bdOneMinusDstAlpha",
         "bdConstantColor", "bdOneMinusConstantColor", "bdConstantAlpha", "bdOneMinusConstantAlpha"});
    add(PublishedProperty("BlendingSort", K::pkEnumeration, &R::BlendingSort, &R::SetBlendingSort),
        {"bsNone", "bs2D", "bs3D"});
    add(PublishedProperty("OcclusionSort", K::pkBoolean, &R::OcclusionSort, &R::SetOcclusionSort));
    add(PublishedProperty("WireframeEffect", K::pkEnumeration, &R::WireframeEffect, &R::SetWireframeEffect),
        {"weNormal", "weWireframeOnly", "weSolidWireframe", "weSilhouette"});
    add(PublishedProperty("SolidWireframeScale", K::pkFloat, &R::SolidWireframeScale, &R::SetSolidWireframeScale));
    add(PublishedProperty("SolidWireframeBias", K::pkFloat, &R::SolidWireframeBias, &R::SetSolidWireframeBias));
    add(PublishedProperty("SilhouetteScale", K::pkFloat, &R::SilhouetteScale, &R::SetSilhouetteScale));
    add(PublishedProperty("SilhouetteBias", K::pkFloat, &R::SilhouetteBias, &R::SetSilhouetteBias));
    add(PublishedProperty("OcclusionQuery", K::pkBoolean, &R::OcclusionQuery, &R::SetOcclusionQuery));
    // Published with a getter only: the object itself is never replaced, and a new colour arrives
    // through its SetValueHandler.
    TPropertyInfo wireframeColor =
        PublishedProperty("WireframeColorPersistent", K::pkObject, &R::WireframeColorPersistent);
    wireframeColor.ObjectClass = &TOstrelColorRGBPersistent::StaticClass();
    add(std::move(wireframeColor));
  });
}

}  // namespace ostrel
