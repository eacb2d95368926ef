/*
 * Hands a shape's active lights to its shader and mirrors them into numbered slots, which in the
 * fixed-function pipeline are OpenGL lights. Render walks both lists with one running count,
 * RenderList filters and numbers the lights, and NeedsUpdate compares each with the slot's cached
 * copy to decide whether ProgramSlot has to run. The cache is trusted only once LightsKnown is
 * set, after a call has gone through every slot.
 */
#include "scene/OstrelLightsRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "transform/OstrelTransform.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

bool FixedFunctionPipeline() { return GLFeatures && GLFeatures->EnableFixedFunction; }

}  // namespace

TVRMLGLLightsRenderer::TVRMLGLLightsRenderer(const TLightRenderEvent& lightRenderEvent, int32_t maxLightCount)
    : LightRenderEvent(lightRenderEvent), MaxLightCount(std::max(maxLightCount, 0)) {
  // The limit must be final before LightsDone is sized, since slots index it directly: a request
  // for 16 with 8 OpenGL lights gives 8 slots.
  if (FixedFunctionPipeline()) MaxLightCount = std::min(MaxLightCount, GLFeatures->MaxLights);
  LightsDone.resize(static_cast<size_t>(MaxLightCount));
}

bool TVRMLGLLightsRenderer::NeedsUpdate(int32_t slot, const TLightInstance* light) {
  TLightInstance& done = LightsDone[static_cast<size_t>(slot)];
  // Equal means both empty, or the same node with a bytewise equal transformation. Until
  // LightsKnown is set nothing counts as equal, so the first call sets every slot.
  const bool same = LightsKnown && ((!done.Node && !light) ||
                                    (done.Node && light && done.Node == light->Node &&
                                     std::memcmp(&done.LightTransform, &light->LightTransform,
                                                 sizeof(TMatrix4)) == 0));
  if (same) {
    ++Statistics.Unchanged;
    return false;
  }
  ++Statistics.Changed;
  // The cache is updated before any OpenGL call, so a caller that gets true must program or
  // disable the slot at once.
  done = light ? *light : TLightInstance{};
  return true;
}

void TVRMLGLLightsRenderer::ProgramSlot(int32_t slot, const TLightInstance& light) {
  auto* node = ObjectAs<TAbstractPunctualLightNode>(light.Node);
  if (!node) return;
  const GLenum l = GL_LIGHT0 + static_cast<GLenum>(slot);
  glPushMatrix();
  // OpenGL transforms a light's position and spot direction by the model-view matrix current when
  // they are set, so the matrix is prepared first. A world-space light replaces it with the
  // camera's; others build on the shape's current one.
  if (light.InWorldSpace && RenderingCamera) GLLoadMatrix(RenderingCamera->Matrix);
  GLMultMatrix(light.LightTransform);
  GLLightVector(l, GL_POSITION, node->HomogeneousPosition());
  if (node->Is<TAbstractDirectionalLightNode>() || node->Is<TAbstractPointLightNode>()) {
    // 180 is OpenGL's value for a light without a cone, and clears the cutoff of a spot light that
    // held the slot before.
    glLightf(l, GL_SPOT_CUTOFF, 180);
  } else if (auto* spot1 = ObjectAs<TSpotLightNode_1>(node)) {
    GLLightVector(l, GL_SPOT_DIRECTION, spot1->FdDirection->Value());
    glLightf(l, GL_SPOT_EXPONENT, spot1->SpotExponent());
    glLightf(l, GL_SPOT_CUTOFF, spot1->CutOffAngleDegrees());
  } else if (auto* spot = ObjectAs<TSpotLightNode>(node)) {
    GLLightVector(l, GL_SPOT_DIRECTION, spot->FdDirection->Value());
    glLightf(l, GL_SPOT_EXPONENT, spot->SpotExponent());
    glLightf(l, GL_SPOT_CUTOFF, spot->CutOffAngleDegrees());
  } else {
    // Keeps the matrix stack balanced when the exception leaves.
    glPopMatrix();
    throw EInternalError("Unknown light node class");
  }
  TVector3 attenuation(1, 0, 0);
  if (auto* positional = ObjectAs<TAbstractPositionalLightNode>(node)) {
    const TVector3 a = positional->FdAttenuation->Value();
    // All-zero attenuation would make OpenGL divide by zero, so the constant (1, 0, 0) stays in
    // place.
    if (!(FloatIsZero(a.Data[0]) && FloatIsZero(a.Data[1]) && FloatIsZero(a.Data[2]))) attenuation = a;
  }
  glLightf(l, GL_CONSTANT_ATTENUATION, attenuation.Data[0]);
  glLightf(l, GL_LINEAR_ATTENUATION, attenuation.Data[1]);
  glLightf(l, GL_QUADRATIC_ATTENUATION, attenuation.Data[2]);
  glPopMatrix();
  const TVector3 color = node->FdColor->Value() * node->FdIntensity->Value();
  const float ambientIntensity = node->FdAmbientIntensity->Value();
  const TVector3 ambient = ambientIntensity < 0 ? color : node->FdColor->Value() * ambientIntensity;
  GLLightVector(l, GL_AMBIENT, TVector4(ambient, 1));
  GLLightVector(l, GL_DIFFUSE, TVector4(color, 1));
  GLLightVector(l, GL_SPECULAR, TVector4(color, 1));
  glEnable(l);
}

bool TVRMLGLLightsRenderer::RenderList(const TLightInstancesList& lights, TShader& shader, int32_t& count) {
  const bool fixedFunction = FixedFunctionPipeline();
  for (int64_t i = 0; i < lights.Count(); ++i) {
    const TLightInstance& light = lights.Items(i);
    if (!light.Node) continue;
    bool render = light.Node->FdOn->Value();
    // The callback receives the flag after FdOn has set it, and can change it either way. A
    // rejected light uses up no number.
    if (LightRenderEvent) LightRenderEvent(light, render);
    if (!render) continue;
    // NeedsUpdate stands first so that the cache and statistics advance in either pipeline.
    if (NeedsUpdate(count, &light) && fixedFunction) ProgramSlot(count, light);
    shader.EnableLight(count, light);
    // Also false when the last light exactly fills the slots, as there is then nothing left to
    // disable.
    if (++count >= MaxLightCount) return false;
  }
  return true;
}

void TVRMLGLLightsRenderer::Render(const TLightInstancesList* lights1, const TLightInstancesList* lights2,
                                   TShader& shader) {
  // With no slots, RenderList would index an empty LightsDone.
  if (MaxLightCount == 0) return;
  int32_t count = 0;
  for (const TLightInstancesList* lights : {lights1, lights2})
    if (lights && !RenderList(*lights, shader, count)) {
      // Every slot holds a light of this call: the cache is exact.
      LightsKnown = true;
      return;
    }
  const bool fixedFunction = FixedFunctionPipeline();
  // Slots left over from a shape with more lights are switched off, and those already empty are
  // skipped.
  for (int32_t slot = count; slot < MaxLightCount; ++slot)
    if (NeedsUpdate(slot, nullptr) && fixedFunction) glDisable(GL_LIGHT0 + static_cast<GLenum>(slot));
  LightsKnown = true;
}

}  // namespace ostrel
