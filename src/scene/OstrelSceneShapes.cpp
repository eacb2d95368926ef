/*
 * Tracks what a shape has prepared for OpenGL and sets the blend state shapes are drawn with. A
 * change to a shape drops the cached results it affects; PrepareResources then restores the
 * textures and the alpha channel, and GLContextClose releases what belongs to the context. Blend
 * factor names from nodes become enum values after a check against the context's features. The
 * blending renderer expects RenderBegin, then BeforeRenderShape ahead of a shape, then RenderEnd,
 * and it remembers the last factors to avoid setting the same ones again.
 */
#include <epoxy/gl.h>

#include "scene/OstrelSceneShapes.h"

#include <array>
#include <string_view>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelScene.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TGLShape

TAlphaChannel TGLShape::CachedAlphaChannel() {
  // The flag, not the value, tells whether the result is usable; Changed and GLContextClose clear
  // it to force a new AlphaChannel call.
  if (!FAlphaChannelValid) {
    FAlphaChannel = AlphaChannel();
    FAlphaChannelValid = true;
  }
  return FAlphaChannel;
}

// One counter serves all shapes, so a stamp is not repeated between them. The first stamp is 1,
// which leaves 0 free.
uint64_t TGLShape::NextChangeStamp() {
  static uint64_t last = 0;
  return ++last;
}

void TGLShape::Changed(bool InactiveOnly, const TX3DChangeKinds& Changes) {
  // The inherited part must run first: it may replace the geometry that is compared with the cache
  // record further down.
  TX3DRendererShape::Changed(InactiveOnly, Changes);
  FChangeStamp = NextChangeStamp();
  // Any change may change what the renderer derived from the nodes.
  Decisions.Valid = false;
  using K = TX3DChangeKind;
  auto meets = [&](std::initializer_list<K> kinds) {
    for (K k : kinds)
      if (Changes.Contains(k)) return true;
    return false;
  };
  const bool geometry = meets({K::chVRML1State, K::chVRML1StateGeometry, K::chColorNode, K::chTextureCoordinate,
                               K::chGeometry, K::chGeometryFontChanged, K::chTextureImage, K::chFontStyle,
                               K::chFontStyleFontChanged, K::chWireframe});
  const bool coordinates = meets({K::chCoordinate, K::chNormal, K::chTangent});
  if (geometry || coordinates) ArraysFailed = false;
  if (Cache) {
    // A change of coordinates alone, such as chCoordinate, invalidates one buffer and keeps the
    // others; a geometry change invalidates all of them.
    if (coordinates) Cache->InvalidateVertexBuffer({TVboType::vtCoordinate});
    if (geometry) Cache->InvalidateVertexBuffer(AllVboTypes);
    // The inherited reaction freed the proxy the record was made for: the next render takes
    // a record for the new proxy.
    if ((geometry || coordinates) && Cache->Geometry != OriginalGeometry()) CacheGeometryStale = true;
  }
  if (meets({K::chTextureImage, K::chTextureRendererProperties, K::chFontStyleFontChanged})) {
    // The texture is released before the flag is cleared, so the scheduled preparation starts
    // anew. Without a renderer there is nothing to release it from.
    if (TGLRenderer* renderer = Renderer()) renderer->UnprepareTexture(State(false)->MainTexture());
    PreparedForRenderer = false;
    FAlphaChannelValid = false;
    SchedulePrepareResources();
  }
  // Blending affects only the cached alpha channel. PreparedForRenderer stays as it is, so
  // textures already prepared are not prepared again.
  if (Changes.Contains(K::chBlending)) {
    FAlphaChannelValid = false;
    SchedulePrepareResources();
  }
}

void TGLShape::PrepareResources() {
  if (!PreparedForRenderer) {
    Renderer()->PrepareTextures(this);
    PreparedForRenderer = true;
  }
  // Called for its side effect: the result is cached here, ahead of rendering.
  CachedAlphaChannel();
}

void TGLShape::GLContextClose() {
  PreparedForRenderer = false;
  FAlphaChannelValid = false;
  // Zeroing the id after the delete keeps a second close from deleting the same query again.
  if (OcclusionQueryId && GLFeatures) {
    glDeleteQueries(1, &OcclusionQueryId);
    OcclusionQueryId = 0;
  }
  OcclusionQueryAsked = false;
  Renderer()->UnprepareShape(this);
}

// ---------------------------------------------------------------------------------------------
// Blending factors

namespace {

// The position in the table is the enum value, so the order must match TBlendingSourceFactor.
constexpr std::array<std::string_view, 15> SourceNames = {
    "src_alpha",           "one_minus_src_alpha", "zero",           "one",
    "dst_color",           "src_color",           "dst_alpha",      "one_minus_dst_color",
    "one_minus_src_color", "one_minus_dst_alpha", "src_alpha_saturate", "constant_color",
    "one_minus_constant_color", "constant_alpha", "one_minus_constant_alpha"};
// Not the source table minus its tail: without "src_alpha_saturate", "constant_color" is 10 here
// but 11 there, so the two indexes can't be swapped.
constexpr std::array<std::string_view, 14> DestinationNames = {
    "src_alpha",           "one_minus_src_alpha", "zero",           "one",
    "dst_color",           "src_color",           "dst_alpha",      "one_minus_dst_color",
    "one_minus_src_color", "one_minus_dst_alpha", "constant_color", "one_minus_constant_color",
    "constant_alpha",      "one_minus_constant_alpha"};

// The checks shared by both sides; `side` is "source" or "destination".
bool AcceptFactor(const std::string& name, bool source, bool& needsBlendColor, bool& needsBlendAlpha) {
  const bool constantColor = name == "constant_color" || name == "one_minus_constant_color";
  const bool constantAlpha = name == "constant_alpha" || name == "one_minus_constant_alpha";
  if ((constantColor || constantAlpha) && !(GLFeatures && GLFeatures->BlendConstantColor)) {
    LogLine("Blending", Format("Blending factor \"%s\" not available. It requires OpenGL >= 1.4 or ARB_imaging or "
                               "OpenGL ES >= 2.0 extension, and is known to not work with fglrx (ATI Linux drivers)",
                               name));
    return false;
  }
  const bool version14 = GLFeatures && GLFeatures->Version_1_4;
  // Only a factor that names its own side's color needs 1.4: "src_color" is refused as a source on
  // older contexts but passes as a destination. Unknown features count as older.
  if (!version14 && source && (name == "src_color" || name == "one_minus_src_color")) {
    LogLine("Blending", Format("Blending factor \"%s\" as \"source\" requires OpenGL 1.4", name));
    return false;
  }
  if (!version14 && !source && (name == "dst_color" || name == "one_minus_dst_color")) {
    LogLine("Blending", Format("Blending factor \"%s\" as \"destination\" requires OpenGL 1.4", name));
    return false;
  }
  // The flags are only ever raised, and only for an accepted name, so one pair can collect the
  // needs of both source and destination. The caller must start them at false.
  if (constantColor) needsBlendColor = true;
  if (constantAlpha) needsBlendAlpha = true;
  return true;
}

}  // namespace

bool BlendingSourceFactorByName(const std::string& name, TBlendingSourceFactor& factor, bool& needsBlendColor,
                                bool& needsBlendAlpha) {
  const std::string trimmed = Trim(name);
  // "none" is a valid way to ask for no override, so it fails without a warning. On every false
  // return the factor is left unwritten.
  if (trimmed == "none") return false;
  for (size_t i = 0; i < SourceNames.size(); ++i) {
    if (SourceNames[i] != trimmed) continue;
    if (!AcceptFactor(trimmed, true, needsBlendColor, needsBlendAlpha)) return false;
    // For example " one " is trimmed to "one", found at index 3, and cast to the enum value 3.
    factor = static_cast<TBlendingSourceFactor>(i);
    return true;
  }
  LogWarning("VRML/X3D", Format("Unknown blending source factor name \"%s\"", trimmed));
  return false;
}

bool BlendingDestinationFactorByName(const std::string& name, TBlendingDestinationFactor& factor,
                                     bool& needsBlendColor, bool& needsBlendAlpha) {
  const std::string trimmed = Trim(name);
  if (trimmed == "none") return false;
  for (size_t i = 0; i < DestinationNames.size(); ++i) {
    if (DestinationNames[i] != trimmed) continue;
    if (!AcceptFactor(trimmed, false, needsBlendColor, needsBlendAlpha)) return false;
    factor = static_cast<TBlendingDestinationFactor>(i);
    return true;
  }
  LogWarning("VRML/X3D", Format("Unknown blending destination factor name \"%s\"", trimmed));
  return false;
}

// ---------------------------------------------------------------------------------------------
// TBlendingRenderer

void TBlendingRenderer::RenderBegin() {
  FActive = true;
  RenderContext->SetDepthBufferUpdate(false);
  TDrawState& drawState = RenderContext->DrawState();
  drawState.SetBlending(true);
  TOstrelRenderOptions* options = FScene->RenderOptions();
  // Starts from the scene's options, so the comparison in BeforeRenderShape has a known state to
  // work from.
  FSource = options->BlendingSourceFactor();
  FDestination = options->BlendingDestinationFactor();
  drawState.SetBlendFunction(BlendingSourceFactorToGL(FSource), BlendingDestinationFactorToGL(FDestination));
}

void TBlendingRenderer::RenderEnd() {
  // Does nothing without a matching RenderBegin, so depth writes and blending are not touched.
  if (!FActive) return;
  FActive = false;
  RenderContext->SetDepthBufferUpdate(true);
  RenderContext->DrawState().SetBlending(false);
}

void TBlendingRenderer::BeforeRenderShape(TGLShape* shape) {
  if (!FActive || !shape->UseBlending()) return;
  TOstrelRenderOptions* options = FScene->RenderOptions();
  // Every shape starts again from the options, so a blend mode on one shape doesn't carry over to
  // the next.
  TBlendingSourceFactor source = options->BlendingSourceFactor();
  TBlendingDestinationFactor destination = options->BlendingDestinationFactor();
  bool needsColor = false, needsAlpha = false;
  TBlendModeNode* blendMode = shape->State(false)->ShapeBlendMode();
  if (blendMode) {
    // Left uninitialized on purpose of the contract above: it is read only after a true return.
    // Each side falls back separately, so "none" with "one" keeps the option's source and changes
    // just the destination.
    TBlendingSourceFactor s;
    if (BlendingSourceFactorByName(blendMode->FdSrcFactor->Value(), s, needsColor, needsAlpha)) source = s;
    TBlendingDestinationFactor d;
    if (BlendingDestinationFactorByName(blendMode->FdDestFactor->Value(), d, needsColor, needsAlpha)) destination = d;
  }
  TDrawState& drawState = RenderContext->DrawState();
  if (source != FSource || destination != FDestination) {
    FSource = source;
    FDestination = destination;
    drawState.SetBlendFunction(BlendingSourceFactorToGL(source), BlendingDestinationFactorToGL(destination));
  }
  if (blendMode && GLFeatures && GLFeatures->BlendConstantColor) {
    // Transparency is turned into opacity: 0.25 gives alpha 0.75. If either factor uses the
    // constant color, the full color is set with this alpha; if only the constant alpha is used,
    // the color part is irrelevant and stays black.
    const float alpha = 1 - blendMode->FdColorTransparency->Value();
    if (needsColor) drawState.SetBlendColor(TOstrelColor(blendMode->FdColor->Value(), alpha));
    else if (needsAlpha) drawState.SetBlendColor(TOstrelColor(0, 0, 0, alpha));
  }
}

}  // namespace ostrel
