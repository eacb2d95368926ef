/*
 * Finds shadowed pixels by counting volume faces in the stencil buffer, then redraws the receivers
 * with light where the count came out zero. Control runs from InitGLContext, once per context, to
 * PrepareFrame, once per frame, and then to Render, whose volume callback is expected to pass each
 * caster through InitCaster before drawing it. Render and InitCaster communicate through
 * FStencilConfigure: Render says which faces the coming drawing covers, and InitCaster combines
 * that with the caster's ZFail to choose the stencil operations. PrepareFrame has to come before
 * Render each frame, because Render leaves other stencil operations behind and only PrepareFrame
 * invalidates the remembered setup.
 */
#include <epoxy/gl.h>

#include "scene/OstrelShadowVolumeRenderer.h"

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTriangles.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelShapeInternalShadowVolumes.h"
#include "scene/OstrelShapes.h"
#include "scene/OstrelViewport.h"

namespace ostrel {

namespace {

float Dot4(const TVector4& a, const TVector4& b) {
  return a.Data[0] * b.Data[0] + a.Data[1] * b.Data[1] + a.Data[2] * b.Data[2] + a.Data[3] * b.Data[3];
}

float PlanePoint(const TVector4& plane, const TVector3& p) {
  return plane.Data[0] * p.Data[0] + plane.Data[1] * p.Data[1] + plane.Data[2] * p.Data[2] + plane.Data[3];
}

// A point with W 0 has no finite position; its X, Y and Z are returned undivided, which avoids a
// division by zero.
TVector3 Cartesian(const TVector4& p) {
  const float w = p.Data[3] != 0 ? p.Data[3] : 1;
  return TVector3(p.Data[0] / w, p.Data[1] / w, p.Data[2] / w);
}

TVector4 Negated(const TVector4& p) { return TVector4(-p.Data[0], -p.Data[1], -p.Data[2], -p.Data[3]); }

bool ZeroNormal(const TVector4& plane) { return plane.Data[0] == 0 && plane.Data[1] == 0 && plane.Data[2] == 0; }

// All corners strictly on the positive side of a plane with a non-zero normal.
bool AllPositive(const TVector4& plane, const TBoxCorners& corners) {
  // A degenerate plane separates nothing, so it must not be used to rule a box out.
  if (ZeroNormal(plane)) return false;
  // The negated comparison also makes a NaN distance count as not positive, so bad input leads to
  // the more careful z-fail choice.
  for (const TVector3& c : corners)
    if (!(PlanePoint(plane, c) > 0)) return false;
  return true;
}

}  // namespace

// ---- Capabilities

void TGLShadowVolumeRenderer::InitGLContext() {
  const int version = epoxy_gl_version();
  // Clamping operations lose a decrement made at 0, so the final count would depend on the order
  // in which faces arrive. Wrapping ones keep the sum whatever the order: in 8 bits, 0 goes down
  // to 255 and the matching increment brings it back to 0.
  FWrapAvailable = !MaskWrap && (version >= 20 || epoxy_has_gl_extension("GL_EXT_stencil_wrap"));
  FStencilOpIncrWrap = FWrapAvailable ? GL_INCR_WRAP : GL_INCR;
  FStencilOpDecrWrap = FWrapAvailable ? GL_DECR_WRAP : GL_DECR;
  bool separate = !MaskSeparateStencil && version >= 20;
  FUseATISeparate = false;
  // The ATI entry point is tried only when the core one is absent and the feature is not masked;
  // ApplyStencilSetup reads FUseATISeparate to call the right function.
  if (!separate && !MaskSeparateStencil && epoxy_has_gl_extension("GL_ATI_separate_stencil")) {
    FUseATISeparate = true;
    separate = true;
    if (ShadowVolumeDiagnostics)
      LogLine("Shadow volumes", "Real glStencilOpSeparate not available, but faking it by glStencilOpSeparateATI "
                                "(since GL_ATI_separate_stencil available)");
  }
  FStencilTwoSided = separate;
  FGLInitialized = true;
  if (ShadowVolumeDiagnostics)
    LogMultiline("Shadow volumes", Format("GL_INCR/DECR_WRAP_EXT available: %s\r\nTwo-sided stencil test available: %s",
                                          FWrapAvailable ? "True" : "False", FStencilTwoSided ? "True" : "False"));
}

// ---- Per frame

void TGLShadowVolumeRenderer::PrepareFrame(const TFrustum& Frustum, const TVector4& LightPosition) {
  FFrustum = Frustum;
  FLightPosition = LightPosition;
  Frustum.CalculatePoints(FFrustumNearPoints);
  // The planes that bound the frustum together with the light: those the light is inside
  // of. A directional light is given by the direction its rays travel; the light itself is
  // the point at infinity the other way.
  const TVector4 lightPoint =
      LightPosition.Data[3] != 0 ? LightPosition
                                 : TVector4(-LightPosition.Data[0], -LightPosition.Data[1], -LightPosition.Data[2], 0);
  // Planes with the light on their negative side are dropped, since a box outside such a plane can
  // still throw its shadow into the frustum. With rays travelling along (0, -1, 0), the light
  // point is (0, 1, 0, 0): a plane with normal (0, 1, 0) gives 1 and stays, one with normal (0,
  // -1, 0) gives -1 and goes, so casters above the view are kept.
  FFrustumAndLightPlanesCount = 0;
  // With an infinite far distance the sixth plane is left out of the test.
  const int planes = Frustum.FarInfinite ? 5 : 6;
  for (int i = 0; i < planes; ++i)
    if (Dot4(Frustum.Planes[i], lightPoint) >= 0) FFrustumAndLightPlanes[FFrustumAndLightPlanesCount++] = Frustum.Planes[i];
  // Forces the first visible caster of the frame to send its stencil operations again, as Render's
  // lit pass has replaced them with GL_KEEP.
  FStencilSetupValid = false;
  CountCasters = CountShadowsNotVisible = CountZPass = CountZFailNoLightCap = CountZFailAndLightCap = 0;
}

// Looks for one plane that separates the box from the solid spanned by the near rectangle and the
// light: a pyramid for a positional light, an endless prism along the rays for a directional one.
// A false answer is certain, while a true one may be a false alarm, which costs only the slower
// z-fail method.
bool TGLShadowVolumeRenderer::BoxMayCrossNearToLight(const TBoxCorners& corners) const {
  std::array<TVector3, 4> near;
  for (int i = 0; i < 4; ++i) near[i] = Cartesian(FFrustumNearPoints[i]);
  const bool positional = FLightPosition.Data[3] != 0;
  const TVector3 light = positional ? Cartesian(FLightPosition) : TVector3(0, 0, 0);
  const TVector3 direction(FLightPosition.Data[0], FLightPosition.Data[1], FLightPosition.Data[2]);
  // A point inside the space the planes enclose: their positive sides face away from it.
  TVector3 inside = (near[0] + near[1] + near[2] + near[3]) * 0.25f;
  // Averages the four near corners and the light with equal weight, giving the pyramid's centroid:
  // the near centre times 4, plus the light, divided by 5.
  if (positional) inside = (inside * 4.0f + light) * 0.2f;
  auto outward = [&](TVector4 plane) { return PlanePoint(plane, inside) > 0 ? Negated(plane) : plane; };

  if (positional) {
    TVector4 nearPlane = TrianglePlane(near[2], near[1], near[0]);
    // Turns the base plane so that its positive side is away from the light. Dividing by W keeps
    // the sign right when W is negative.
    if (Dot4(nearPlane, FLightPosition) / FLightPosition.Data[3] > 0) nearPlane = Negated(nearPlane);
    if (AllPositive(nearPlane, corners)) return false;
  }
  for (int i = 0; i < 4; ++i) {
    const TVector3& a = near[i];
    // The modulo closes the rectangle: the last edge runs from corner 3 back to corner 0.
    const TVector3& b = near[(i + 1) % 4];
    const TVector4 plane = positional ? TrianglePlane(a, b, light) : TrianglePlane(a, b, a + direction);
    // The normal vanishes when the light lies on the line of this edge, or the rays run along it;
    // the other sides then decide.
    if (ZeroNormal(plane)) continue;
    if (AllPositive(outward(plane), corners)) return false;
  }
  return true;
}

// Works from the box corners alone, and relies on the planes and light stored by PrepareFrame. An
// empty box is never visible, and a caster that is not visible also gets ZFail and
// ZFailAndLightCap false.
void TGLShadowVolumeRenderer::InitCaster(const TBox3D& Box) {
  const TBoxCorners corners = Box.Corners();
  CasterShadowPossiblyVisible = !Box.IsEmpty();
  for (int i = 0; i < FFrustumAndLightPlanesCount && CasterShadowPossiblyVisible; ++i) {
    bool allNegative = true;
    for (const TVector3& c : corners)
      if (!(PlanePoint(FFrustumAndLightPlanes[i], c) < 0)) {
        allNegative = false;
        break;
      }
    if (allNegative) CasterShadowPossiblyVisible = false;
  }
  ZFail = CasterShadowPossiblyVisible && BoxMayCrossNearToLight(corners);
  // The light cap lies on the caster itself, so it is asked for only when the caster's box may be
  // inside the frustum.
  ZFailAndLightCap = ZFail && FrustumBox3DCollisionPossible(FFrustum, Box);
  if (Count) {
    ++CountCasters;
    // The four outcomes exclude each other, so their counters always add up to CountCasters.
    if (!CasterShadowPossiblyVisible) ++CountShadowsNotVisible;
    else if (!ZFail) ++CountZPass;
    else if (!ZFailAndLightCap) ++CountZFailNoLightCap;
    else ++CountZFailAndLightCap;
  }
  // Stencil operations are sent only when the face configuration or the method differs from what
  // was last sent, so neighbouring casters of the same kind share one setup.
  if (FGLInitialized && CasterShadowPossiblyVisible &&
      (!FStencilSetupValid || FStencilSetupConfigure != FStencilConfigure || FStencilSetupZFail != ZFail)) {
    ApplyStencilSetup();
    FStencilSetupValid = true;
    FStencilSetupConfigure = FStencilConfigure;
    FStencilSetupZFail = ZFail;
  }
}

// Z-pass counts the faces in front of the visible surface, z-fail those behind it. For a surface
// inside a volume, z-pass adds 1 for the front face and nothing for the hidden back face; z-fail
// adds 1 for that back face alone. For a surface beyond the volume, z-pass gives 1 - 1 = 0 and
// z-fail counts nothing.
void TGLShadowVolumeRenderer::ApplyStencilSetup() {
  const GLenum incr = FStencilOpIncrWrap, decr = FStencilOpDecrWrap;
  switch (FStencilConfigure) {
    case 0: {
      auto separate = [this](GLenum face, GLenum depthFail, GLenum depthPass) {
        if (FUseATISeparate) glStencilOpSeparateATI(face, GL_KEEP, depthFail, depthPass);
        else glStencilOpSeparate(face, GL_KEEP, depthFail, depthPass);
      };
      if (ZFail) {
        separate(GL_FRONT, decr, GL_KEEP);
        separate(GL_BACK, incr, GL_KEEP);
      } else {
        separate(GL_FRONT, GL_KEEP, incr);
        separate(GL_BACK, GL_KEEP, decr);
      }
      break;
    }
    case 1:
      if (ZFail) glStencilOp(GL_KEEP, decr, GL_KEEP);
      else glStencilOp(GL_KEEP, GL_KEEP, incr);
      break;
    default:
      if (ZFail) glStencilOp(GL_KEEP, incr, GL_KEEP);
      else glStencilOp(GL_KEEP, GL_KEEP, decr);
      break;
  }
}

// ---- The passes

void TGLShadowVolumeRenderer::Render(TRenderParams& Params, const TRenderOnePassEvent& RenderOnePass,
                                     const TRenderShadowVolumesEvent& RenderShadowVolumes, bool DrawShadowVolumes) {
  // The world that receives no shadows, then the receivers as if all in shadow.
  Params.InShadow = false;
  // The two opaque passes also fill the depth buffer that the volumes are tested against, so they
  // must come first. Render issues no stencil clear itself: the stencil has to be 0 before the
  // volumes are drawn.
  Params.Transparent = false;
  Params.ShadowVolumesReceivers = TBooleanSet{false};
  RenderOnePass(Params);
  Params.InShadow = true;
  Params.ShadowVolumesReceivers = TBooleanSet{true};
  RenderOnePass(Params);

  // The volumes into the stencil buffer.
  glEnable(GL_STENCIL_TEST);
  // Saved after the stencil test was enabled, so the matching pop leaves that test on and
  // restoreVolumeState has to disable it afterwards.
  glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT);
  glEnable(GL_DEPTH_TEST);
  const TColorChannels savedColorMask = RenderContext->ColorMask();
  const bool savedDepthUpdate = RenderContext->DepthBufferUpdate();
  // The volumes must change nothing but the stencil; a depth write here would spoil the later
  // volumes' tests and the lit pass.
  RenderContext->SetColorMask(0);
  RenderContext->SetDepthBufferUpdate(false);
  glStencilFunc(GL_ALWAYS, 0, 0);
  auto restoreVolumeState = [&] {
    RenderContext->SetColorMask(savedColorMask);
    RenderContext->SetDepthBufferUpdate(savedDepthUpdate);
    glPopAttrib();
    glDisable(GL_STENCIL_TEST);
    Count = true;
  };
  try {
    if (FStencilTwoSided) {
      glDisable(GL_CULL_FACE);
      FStencilConfigure = 0;
      RenderShadowVolumes();
    } else {
      glEnable(GL_CULL_FACE);
      FStencilConfigure = 1;
      // Culling the back faces leaves the front ones, which is what configuration 1 stands for;
      // the second drawing does the reverse.
      glCullFace(GL_BACK);
      RenderShadowVolumes();
      FStencilConfigure = 2;
      // The same casters go through InitCaster a second time, and counting them again would double
      // the statistics.
      Count = false;
      glCullFace(GL_FRONT);
      RenderShadowVolumes();
    }
  } catch (...) {
    restoreVolumeState();
    throw;
  }
  restoreVolumeState();

  ++Params.InternalPass;

  // The receivers lit where no volume counted.
  glPushAttrib(GL_DEPTH_BUFFER_BIT);
  // The lit pass draws the same receivers at the depths they already wrote, so equal depth has to
  // pass.
  glDepthFunc(GL_LEQUAL);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilFunc(GL_EQUAL, 0, 255);
  glEnable(GL_STENCIL_TEST);
  ++Params.StencilTest;
  Params.InShadow = false;
  Params.Transparent = false;
  Params.ShadowVolumesReceivers = TBooleanSet{true};
  auto restoreLitState = [&] {
    --Params.StencilTest;
    glDisable(GL_STENCIL_TEST);
    glPopAttrib();
    // The depth-buffer attribute holds the depth mask too.
    RenderContext->ResetDrawState();
  };
  try {
    RenderOnePass(Params);
  } catch (...) {
    restoreLitState();
    throw;
  }
  restoreLitState();

  if (DrawShadowVolumes) {
    // This drawing is for display only: the stencil test is off by now, and the casters have
    // already been counted.
    Count = false;
    const bool depthUpdate = RenderContext->DepthBufferUpdate();
    // Keeps the translucent volumes out of the depth buffer, where they would hide the transparent
    // shapes drawn next.
    RenderContext->SetDepthBufferUpdate(false);
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glColor4f(1, 1, 0, 0.3f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    try {
      RenderShadowVolumes();
    } catch (...) {
      glPopAttrib();
      RenderContext->ResetDrawState();
      RenderContext->SetDepthBufferUpdate(depthUpdate);
      Count = true;
      throw;
    }
    glPopAttrib();
    RenderContext->ResetDrawState();
    RenderContext->SetDepthBufferUpdate(depthUpdate);
    Count = true;
  }

  // The transparent shapes last, receivers and the rest.
  Params.Transparent = true;
  Params.InShadow = false;
  Params.ShadowVolumesReceivers = TBooleanSet{true};
  RenderOnePass(Params);
  Params.ShadowVolumesReceivers = TBooleanSet{false};
  RenderOnePass(Params);
}

// ---- One shape's volume

void TGLShadowVolumeRenderer::RenderSilhouetteShadowVolume(TShapeShadowVolumes& ShapeShadowVolumes,
                                                           const TVector4& LightPosition, const TMatrix4& Transform,
                                                           bool LightCap, bool DarkCap, bool ForceOpaque) {
  // An open mesh gives no closed volume, so its front and back faces would not cancel. This and
  // the empty check return before any matrix is pushed.
  if (ShapeShadowVolumes.BorderEdges().Count() > 0) return;
  const TTriangle3List& triangles = ShapeShadowVolumes.CasterTriangles();
  const TManifoldEdgeList& edges = ShapeShadowVolumes.ManifoldEdges();
  if (triangles.Count() == 0) return;

  const bool positional = LightPosition.Data[3] != 0;
  // Under a directional light all sides meet in one point at infinity, which leaves no opening to
  // close.
  DarkCap = DarkCap && positional;
  bool capsWithCurrentDepth = false;
  if (!ForceOpaque && static_cast<TShape*>(ShapeShadowVolumes.Shape())->AlphaChannel() == TAlphaChannel::acBlending) {
    LightCap = true;
    DarkCap = positional;
    capsWithCurrentDepth = true;
  }

  // Immediate mode takes its transformation from the fixed-function matrix stacks, so no shader
  // program may be bound. Both stacks are pushed here and popped at the end.
  RenderContext->SetCurrentProgram(nullptr);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  GLLoadMatrix(RenderContext->ProjectionMatrix());
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  const TRenderingCamera* camera = ostrel::RenderingCamera;
  GLLoadMatrix(!camera ? TMatrix4::Identity() : camera->RotationOnly ? camera->RotationMatrix : camera->Matrix);

  // Which triangles face the light (world space).
  const int64_t count = triangles.Count();
  // The lists are members so that their capacity is reused from one caster to the next.
  std::vector<uint8_t>& facing = FFacing;
  std::vector<TTriangle3>& world = FWorldTriangles;
  facing.resize(static_cast<size_t>(count));
  world.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const TTriangle3& t = triangles[i];
    TTriangle3& w = world[static_cast<size_t>(i)];
    // Planes are computed from transformed corners, so a non-uniform scale needs no separate
    // normal matrix. For a plane (0, 1, 0, 0) and a light at (0, 10, 0, 1) the product is 10, so
    // the triangle is marked; an edge-on triangle gives 0 and is not.
    for (int c = 0; c < 3; ++c) w.Data[c] = Transform.MultPoint(t.Data[c]);
    facing[static_cast<size_t>(i)] = Dot4(w.Plane(), LightPosition) > 0;
  }
  const TVector3 light3(LightPosition.Data[0], LightPosition.Data[1], LightPosition.Data[2]);
  auto atInfinity = [&](const TVector3& p) {
    // Pushes a point away from the light to infinity by setting W to 0: a light at (0, 10, 0) and
    // a point (1, 0, 0) give (1, -10, 0, 0).
    const TVector3 d = p - light3;
    glVertex4f(d.Data[0], d.Data[1], d.Data[2], 0);
  };
  auto vertex = [](const TVector3& p) { glVertex3f(p.Data[0], p.Data[1], p.Data[2]); };

  if (LightCap || DarkCap) {
    const bool neverDepth = !capsWithCurrentDepth;
    if (neverDepth) {
      glPushAttrib(GL_DEPTH_BUFFER_BIT);
      // With GL_NEVER every cap fragment fails the depth test, so caps count under z-fail and not
      // under z-pass, and the light cap does not compete with the caster's own surface at equal
      // depth.
      glDepthFunc(GL_NEVER);
    }
    glBegin(GL_TRIANGLES);
    for (int64_t i = 0; i < count; ++i) {
      if (!facing[static_cast<size_t>(i)]) continue;
      const TTriangle3& w = world[static_cast<size_t>(i)];
      if (LightCap) {
        vertex(w.Data[0]);
        vertex(w.Data[1]);
        vertex(w.Data[2]);
      }
      if (DarkCap) {
        // The corners go in reverse, so the far cap winds opposite to the near one and the volume
        // stays closed.
        atInfinity(w.Data[2]);
        atInfinity(w.Data[1]);
        atInfinity(w.Data[0]);
      }
    }
    glEnd();
    if (neverDepth) glPopAttrib();
  }

  glBegin(positional ? GL_QUADS : GL_TRIANGLES);
  for (int64_t e = 0; e < edges.Count(); ++e) {
    const TManifoldEdge& edge = edges[e];
    const bool first = facing[static_cast<size_t>(edge.Triangles[0])];
    const bool second = facing[static_cast<size_t>(edge.Triangles[1])];
    // Only an edge between a marked and an unmarked triangle is on the silhouette; any other edge
    // would add sides inside the volume.
    if (first == second) continue;
    const TTriangle3& t = world[static_cast<size_t>(edge.Triangles[0])];
    TVector3 p0 = t.Data[edge.VertexIndex];
    // The edge starting at corner 2 ends at corner 0.
    TVector3 p1 = t.Data[(edge.VertexIndex + 1) % 3];
    // A side must run along the edge opposite to the marked triangle, as neighbours in a closed
    // mesh do. The corners come in the first triangle's order, so they are swapped exactly when
    // that triangle is the marked one; a wrong order would exchange increments and decrements.
    if (first) std::swap(p0, p1);
    vertex(p0);
    vertex(p1);
    if (positional) {
      atInfinity(p1);
      atInfinity(p0);
    } else {
      glVertex4f(LightPosition.Data[0], LightPosition.Data[1], LightPosition.Data[2], 0);
    }
  }
  glEnd();

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

}  // namespace ostrel
