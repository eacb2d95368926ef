/*
 * Draws what lies behind a scene, either a sphere and box around the viewer or one flat image over
 * the whole view. CreateBackgroundRenderer chooses the class from the node's type, and the
 * constructor builds a small node graph and loads it into the scene owned by TBackgroundScene.
 * After that, Render and UpdateRotation only send changed values into the graph. Both kinds end in
 * TBackgroundScene::Render, which draws opaque and then transparent shapes without a depth test.
 * Where the view's own projection does not suit, WithProjection swaps another one in for the
 * duration of that call.
 */
#include <epoxy/gl.h>

#include "scene/OstrelBackground.h"

#include <cmath>
#include <numbers>

#include "base/OstrelLog.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelViewport.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TBackground

void TBackground::Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
                         const TProjection& Projection) {
  (void)RenderingCamera;
  (void)Wireframe;
  (void)RenderRect;
  (void)Projection;
}

// The base ignores the rotation; TBackground3D passes it to its transform.
void TBackground::UpdateRotation(const TQuaternion& Rotation) { (void)Rotation; }

void TBackground::FreeResources() {}

// Keeps Preferred when it lies in the middle 80% between the smallest usable radius and Far, else
// takes the midpoint. The smallest radius is about 1.732 * Near, for which BuildSides gives a box
// whose faces are exactly Near away from the centre. For Near 1 and Far 101.732 the accepted range
// is 11.732 to 91.732: 50 is kept, 5 becomes 51.732. If Far is below the smallest radius, the
// range is empty and the midpoint results.
float TBackground::ChooseSkySphereRadius(float Near, float Far, float Preferred) {
  const float twiceNear = Near * 2;
  const float minRadius = static_cast<float>(twiceNear * 0.8660254037844386);
  const float lower = minRadius + (Far - minRadius) * 0.1f;
  const float upper = minRadius + (Far - minRadius) * 0.9f;
  // Written so that an unordered comparison (NaN) falls to the middle.
  if (lower <= Preferred && Preferred <= upper) return Preferred;
  return (minRadius + Far) / 2;
}

namespace {

// Runs `draw` with `projection` as the render context's projection; the previous one is back
// afterwards, also when `draw` raises.
template <class F>
void WithProjection(const TMatrix4& projection, F&& draw) {
  // A copy, because the context's own matrix is replaced on the next line.
  const TMatrix4 saved = RenderContext->ProjectionMatrix();
  RenderContext->SetProjectionMatrix(projection);
  try {
    draw();
  } catch (...) {
    RenderContext->SetProjectionMatrix(saved);
    throw;
  }
  RenderContext->SetProjectionMatrix(saved);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBackgroundScene

TBackgroundScene::TBackgroundScene()
    : FScene(std::make_unique<TOstrelScene>(nullptr)), FParams(std::make_unique<TBasicRenderParams>()) {
  // Without a depth test, whatever is drawn later covers what came before, so the order in which
  // shapes and faces are added matters.
  FScene->RenderOptions()->DepthTest = false;
  // The graph can refer to texture, shader and effect nodes taken from the background node, which
  // may already be part of another scene.
  FScene->SetAllowNodesOfOtherScenes(true);
}

TBackgroundScene::~TBackgroundScene() = default;

void TBackgroundScene::Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
                              const TProjection& Projection) {
  (void)RenderRect;
  (void)Projection;
  TBasicRenderParams& params = *FParams;
  params.InShadow = false;
  params.ShadowVolumesReceivers = TBooleanSet{false, true};
  // Both pointers lead into the caller's camera, which TBackground2D keeps on its stack. They hold
  // only during this call and are set anew on each one.
  params.RenderingCamera = &RenderingCamera;
  params.Frustum = &RenderingCamera.Frustum;
  FScene->RenderOptions()->SetWireframeEffect(Wireframe ? TWireframeEffect::weWireframeOnly
                                                        : TWireframeEffect::weNormal);
  // Used for a sky of a single colour, where BuildSky makes no sphere and sets this flag instead.
  if (ClearWithColor) RenderContext->Clear({TClearBuffer::cbColor}, Color);
  FScene->IgnoreFrustum = true;
  // Opaque shapes go first, so that partly transparent side images blend over the sphere already
  // drawn.
  params.Transparent = false;
  FScene->Render(params);
  params.Transparent = true;
  FScene->Render(params);
  params.Transparent = false;
}

void TBackgroundScene::FreeResources() { FScene->GLContextClose(); }

// ---------------------------------------------------------------------------------------------
// TBackground3D

namespace {

// Steps of 15 degrees around the vertical axis. Index arithmetic relies on each ring holding
// exactly this many consecutive points.
constexpr int32_t RingVertices = 24;

// The colour-graded sphere of sky and ground: one Shape with one IndexedFaceSet (not solid,
// colour per vertex), made on the first face, placed under `parent`.
class TSphereBuilder {
public:
  TSphereBuilder(TTransformNode* parent, float radius) : FParent(parent), FRadius(radius) {}

  // A pole (the top for angle 0, else the bottom) followed by a ring at `ringAngle`.
  void Cap(float poleAngle, const TVector3& poleColor, float ringAngle, const TVector3& ringColor) {
    // As the first part of the sphere, the pole is point 0 and the ring is points 1 to 24. The
    // modulo closes the circle: k = 23 gives the triangle 0, 24, 1.
    const int32_t pole = AddPole(poleAngle, poleColor);
    const int32_t ring = AddRing(ringAngle, ringColor);
    for (int32_t k = 0; k < RingVertices; ++k)
      AddFace({pole, ring + k, ring + (k + 1) % RingVertices});
    FPreviousRing = ring;
  }
  // A ring after the previous one, joined to it by quads.
  void Ring(float angle, const TVector3& color) {
    // Needs a Cap before it, which sets FPreviousRing. With the previous ring at 1 and this one at
    // 25, k = 0 gives the quad 25, 26, 2, 1.
    const int32_t ring = AddRing(angle, color);
    for (int32_t k = 0; k < RingVertices; ++k) {
      const int32_t next = (k + 1) % RingVertices;
      AddFace({ring + k, ring + next, FPreviousRing + next, FPreviousRing + k});
    }
    FPreviousRing = ring;
  }
  // The bottom pole closing the last ring.
  void Close(const TVector3& color) {
    // Like Ring, this needs an earlier ring. FPreviousRing stays as it was, so a new part has to
    // begin with Cap.
    const int32_t pole = AddPole(std::numbers::pi_v<float>, color);
    for (int32_t k = 0; k < RingVertices; ++k)
      AddFace({pole, FPreviousRing + (k + 1) % RingVertices, FPreviousRing + k});
  }

private:
  void Ensure() {
    // Creating the nodes on first use means that a background without sky angles or ground leaves
    // no empty shape under the parent.
    if (FGeometry) return;
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
    NodeOwner<TIndexedFaceSetNode> geometry = TX3DNode::Create<TIndexedFaceSetNode>();
    NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
    NodeOwner<TColorNode> color = TX3DNode::Create<TColorNode>();
    // Cap lists its points in the same order for the top and the bottom pole, so the two face
    // opposite ways. Drawing both sides makes either visible from inside.
    geometry->FdSolid->SetValue(false);
    geometry->FdColorPerVertex->SetValue(true);
    geometry->FdCoord->SetValue(coordinate.get());
    geometry->FdColor->SetValue(color.get());
    shape->FdGeometry->SetValue(geometry.get());
    FParent->FdChildren->Add(shape.get());
    // These pointers do not own anything: the nodes live on through the parent's children after
    // the local owners are gone.
    FGeometry = geometry.get();
    FPoints = &coordinate->FdPoint->Items();
    FColors = &color->FdColor->Items();
  }
  int32_t AddPole(float angle, const TVector3& color) {
    Ensure();
    const int32_t index = static_cast<int32_t>(FPoints->Count());
    // Only an angle of exactly 0 means the top; the callers pass 0 or pi.
    FPoints->Add(TVector3(0, angle == 0 ? FRadius : -FRadius, 0));
    // Each point gets one colour at the same index. No colour indexes are set, so the coordinate
    // indexes select the colours too, and the two lists must grow together.
    FColors->Add(color);
    return index;
  }
  int32_t AddRing(float angle, const TVector3& color) {
    Ensure();
    const int32_t index = static_cast<int32_t>(FPoints->Count());
    // The angle runs from the top: 0 is straight up, pi / 2 the horizon at height 0, pi straight
    // down. Within a ring, point 0 lies towards +Z and point 6 towards +X.
    const float s = std::sin(angle), c = std::cos(angle);
    for (int32_t k = 0; k < RingVertices; ++k) {
      const float theta = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / RingVertices;
      FPoints->Add(TVector3(FRadius * s * std::sin(theta), FRadius * c, FRadius * s * std::cos(theta)));
      FColors->Add(color);
    }
    return index;
  }
  void AddFace(std::initializer_list<int32_t> indexes) {
    auto& list = FGeometry->FdCoordIndex->Items();
    for (const int32_t index : indexes) list.Add(index);
    // -1 ends a face in an IndexedFaceSet, which lets triangles and quads share one list.
    list.Add(-1);
  }

  TTransformNode* FParent;
  float FRadius;
  TIndexedFaceSetNode* FGeometry = nullptr;
  TVector3List* FPoints = nullptr;
  TVector3List* FColors = nullptr;
  int32_t FPreviousRing = 0;
};

void BuildSky(TAbstract3DBackgroundNode* node, TSphereBuilder& sphere, TBackgroundScene& background) {
  const TSingleList& groundAngles = node->FdGroundAngle->Items();
  // Ground angles count from the bottom and sky angles from the top, so the ground's upper edge is
  // converted: a last ground angle of 1.2 starts the ground at about 1.94. Without ground, pi + 1
  // lies beyond any sky angle up to pi, so the sky is not cut short.
  const float groundStart =
      groundAngles.Count() > 0 ? std::numbers::pi_v<float> - groundAngles[groundAngles.Count() - 1] : std::numbers::pi_v<float> + 1;
  const TVector3List& allColors = node->FdSkyColor->Items();
  const TSingleList& allAngles = node->FdSkyAngle->Items();
  if (allColors.Count() == 0) {
    LogWarning("VRML/X3D", "Background node incorrect: Sky must have at least one color");
    return;
  }
  int64_t angleCount = allAngles.Count();
  if (allColors.Count() != angleCount + 1) {
    LogWarning("VRML/X3D", "Background node incorrect: Sky must have exactly one more Color than Angles");
    // Uses as many angles as have a colour: 2 colours with 3 angles leave 1 angle. Surplus colours
    // are ignored.
    angleCount = std::min(angleCount, allColors.Count() - 1);
  }
  background.Color = TOstrelColor(allColors[0], 1);
  // One colour fills the whole view by clearing, so no sphere is needed.
  background.ClearWithColor = angleCount == 0;
  if (angleCount == 0) return;
  sphere.Cap(0, allColors[0], allAngles[0], allColors[1]);
  int64_t lastColor = 1;
  for (int64_t i = 1; i < angleCount; ++i) {
    // Stops only once a ring lies past the ground's edge, so sky and ground overlap without a gap.
    // With the ground at 1.57 and sky angles 1.0, 1.5, 2.0, 2.5, the ring at 2.0 is still made and
    // the one at 2.5 is not.
    if (allAngles[i - 1] > groundStart) break;
    sphere.Ring(allAngles[i], allColors[i + 1]);
    lastColor = i + 1;
  }
  // When the last sky angle does not reach past the ground's edge, the rest down to the bottom
  // takes the last ring's colour. The 0.01 absorbs rounding where sky and ground meet at the same
  // angle.
  if (groundStart + 0.01f >= allAngles[angleCount - 1]) sphere.Close(allColors[lastColor]);
}

void BuildGround(TAbstract3DBackgroundNode* node, TSphereBuilder& sphere) {
  const TVector3List& colors = node->FdGroundColor->Items();
  const TSingleList& angles = node->FdGroundAngle->Items();
  int64_t angleCount = angles.Count();
  if (angleCount == 0) return;
  if (colors.Count() != angleCount + 1) {
    LogWarning("VRML/X3D", "Background node incorrect: Ground must have exactly one more Color than Angles");
    // Too few colours shorten the list: 2 colours with 3 angles leave 1 angle, and no colours give
    // 0 instead of -1. With too many colours all angles stay in use.
    if (colors.Count() < angleCount + 1) angleCount = std::max<int64_t>(colors.Count() - 1, 0);
  }
  // With fewer than two colours no angle is left, so there is no ground.
  if (angleCount == 0) return;
  constexpr float pi = std::numbers::pi_v<float>;
  // Starting with Cap gives the ground its own pole and ring, so its rings do not join the sky's
  // last one. Subtracting from pi turns angles counted from the bottom into the builder's angles
  // from the top.
  sphere.Cap(pi, colors[0], pi - angles[0], colors[1]);
  for (int64_t i = 1; i < angleCount; ++i) sphere.Ring(pi - angles[i], colors[i + 1]);
}

// The corners of the sides, in the order of TAbstract3DBackgroundNode::TBackgroundSide.
constexpr float SideCorners[6][4][3] = {
    {{1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},      // back
    {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},  // bottom
    {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},  // front
    {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},  // left
    {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},      // right
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},      // top
};

void BuildSides(TAbstract3DBackgroundNode* node, TTransformNode* parent, float radius) {
  // The box's corners lie on the sphere.
  const float halfSize = static_cast<float>(radius * 1.1547005383792517 / 2);
  for (int32_t side = 0; side < 6; ++side) {
    NodeOwner<TAbstractTextureNode> texture = node->SideTexture(side);
    // A side without a texture gets no quad, so the sphere or the clear colour shows there.
    if (!texture) continue;
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
    NodeOwner<TQuadSetNode> geometry = TX3DNode::Create<TQuadSetNode>();
    NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
    NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>();
    NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>();
    TVector3List& points = coordinate->FdPoint->Items();
    for (const auto& corner : SideCorners[side])
      points.Add(TVector3(corner[0] * halfSize, corner[1] * halfSize, corner[2] * halfSize));
    // Pairs with the corners by position, so each row of SideCorners must run bottom left, bottom
    // right, top right, top left as seen from inside the box.
    texCoord->FdPoint->Items().Assign({TVector2(0, 0), TVector2(1, 0), TVector2(1, 1), TVector2(0, 1)});
    geometry->FdCoord->SetValue(coordinate.get());
    geometry->FdTexCoord->SetValue(texCoord.get());
    if (auto* texture2D = dynamic_cast<TAbstractX3DTexture2DNode*>(texture.get())) {
      // With repeating on, filtering at an image's border would mix in its opposite edge and show
      // seams along the box's edges.
      texture2D->FdRepeatS->SetValue(false);
      texture2D->FdRepeatT->SetValue(false);
    }
    appearance->FdShaders->Assign(*node->FdShaders);
    appearance->FdEffects->Assign(*node->FdEffects);
    appearance->FdTexture->SetValue(texture.get());
    shape->FdAppearance->SetValue(appearance.get());
    shape->FdGeometry->SetValue(geometry.get());
    parent->FdChildren->Add(shape.get());
  }
}

}  // namespace

TBackground3D::TBackground3D(TAbstract3DBackgroundNode* Node, float Radius) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TTransformNode> transform = TX3DNode::Create<TTransformNode>();
  TQuaternion rotation;
  Node->RotationFromTransform(rotation);
  transform->FdRotation->SetValue(rotation.ToAxisAngle());
  root->FdChildren->Add(transform.get());
  // Kept for UpdateRotation without owning the node; the root holds it, and the root goes to the
  // scene below.
  FTransform = transform.get();
  TSphereBuilder sphere(FTransform, Radius);
  // The order matters without a depth test: ground faces follow the sky faces they overlap, and
  // the side images come last.
  BuildSky(Node, sphere, *this);
  BuildGround(Node, sphere);
  BuildSides(Node, FTransform, Radius);
  Scene()->Load(root.release(), true);
}

void TBackground3D::Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
                           const TProjection& Projection) {
  if (Projection.ProjectionType != TProjectionType::ptOrthographic) {
    TBackgroundScene::Render(RenderingCamera, Wireframe, RenderRect, Projection);
    return;
  }
  // A rectangle of zero height gets aspect 1 to avoid dividing by zero.
  const float aspect = RenderRect.Height != 0 ? RenderRect.Width / RenderRect.Height : 1;
  // Under an orthographic projection all view rays are parallel and would show only one direction
  // of the surroundings, so a perspective view of 45 degrees (pi / 4) takes its place.
  WithProjection(
      MakePerspectiveMatrix(std::numbers::pi_v<float> / 4, aspect, Projection.ProjectionNear, Projection.ProjectionFar),
      [&] { TBackgroundScene::Render(RenderingCamera, Wireframe, RenderRect, Projection); });
}

void TBackground3D::UpdateRotation(const TQuaternion& Rotation) {
  const TVector4 value = Rotation.ToAxisAngle();
  // Replaces the rotation set by the constructor rather than adding to it. The exact comparison
  // keeps an unchanged rotation from sending an event into the loaded scene.
  if (!TVector4::PerfectlyEquals(FTransform->FdRotation->Value(), value)) FTransform->FdRotation->Send(value);
}

// ---------------------------------------------------------------------------------------------
// TBackground2D

TBackground2D::TBackground2D(TImageBackgroundNode* Node) : FNode(Node) {
  // Null when the field is empty or holds another kind of texture. Nothing is built then, and
  // Render must test FTexture before it touches the node pointers set below.
  FTexture = dynamic_cast<TAbstractTexture2DNode*>(Node->FdTexture->Value());
  if (!FTexture) return;
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  NodeOwner<TIndexedFaceSetNode> geometry = TX3DNode::Create<TIndexedFaceSetNode>();
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
  NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>();
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>();
  NodeOwner<TUnlitMaterialNode> material = TX3DNode::Create<TUnlitMaterialNode>();
  // Spans -1 to 1 at depth 0, matching the orthographic rectangle in Render, so the image is
  // stretched over the whole view.
  coordinate->FdPoint->Items().Assign({TVector3(-1, -1, 0), TVector3(1, -1, 0), TVector3(1, 1, 0), TVector3(-1, 1, 0)});
  texCoord->FdPoint->Items().Assign(Node->FdTexCoords->Items());
  geometry->FdCoordIndex->Items().Assign({0, 1, 2, 3});
  geometry->FdCoord->SetValue(coordinate.get());
  geometry->FdTexCoord->SetValue(texCoord.get());
  appearance->FdTexture->SetValue(FTexture);
  appearance->FdMaterial->SetValue(material.get());
  shape->FdAppearance->SetValue(appearance.get());
  shape->FdGeometry->SetValue(geometry.get());
  root->FdChildren->Add(shape.get());
  // Render updates the graph through these pointers; they do not keep the nodes alive, the loaded
  // root does.
  FShape = shape.get();
  FGeometry = geometry.get();
  FTextureCoordinate = texCoord.get();
  FMaterial = material.get();
  Scene()->Load(root.release(), true);
}

TBackground2D::~TBackground2D() = default;

void TBackground2D::Render(TRenderingCamera& RenderingCamera, bool Wireframe, const TFloatRectangle& RenderRect,
                           const TProjection& Projection) {
  if (!FTexture) return;
  // The node's colour and texture coordinates are read again on every call, so later changes to
  // them show up without rebuilding the graph.
  const TVector4 color = FNode->FdColor->Value();
  const TVector3 rgb(color.Data[0], color.Data[1], color.Data[2]);
  if (!TVector3::PerfectlyEquals(FMaterial->FdEmissiveColor->Value(), rgb)) FMaterial->FdEmissiveColor->Send(rgb);
  // Alpha 0.25 becomes transparency 0.75. Comparing with the same expression that was sent makes
  // the values equal next time, so nothing is sent again.
  if (FMaterial->FdTransparency->Value() != 1 - color.Data[3]) FMaterial->FdTransparency->Send(1 - color.Data[3]);
  if (!FTextureCoordinate->FdPoint->Items().PerfectlyEquals(FNode->FdTexCoords->Items()))
    FTextureCoordinate->FdPoint->Send(FNode->FdTexCoords->Items());

  // Fixed-function drawing also applies the modelview matrix kept by OpenGL, so a leftover camera
  // transform there would move the rectangle.
  if (GLFeatures && GLFeatures->EnableFixedFunction) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  // The rectangle is drawn without the camera's rotation, over the whole view.
  const TMatrix4 projection = OrthoProjection(TFloatRectangle{-1, -1, 2, 2}, -1, 1);
  // A fresh camera at the origin replaces the caller's view; just the target and the two flags are
  // carried over.
  TRenderingCamera camera;
  camera.FromMatrix(TVector3(0, 0, 0), TMatrix4::Identity(), TMatrix4::Identity(), projection);
  camera.Target = RenderingCamera.Target;
  camera.InsideBackground = RenderingCamera.InsideBackground;
  camera.RotationOnly = RenderingCamera.RotationOnly;
  // The render context holds its projection separately from the camera, so the same matrix has to
  // be set in both.
  WithProjection(projection, [&] { TBackgroundScene::Render(camera, Wireframe, RenderRect, Projection); });
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TBackground> CreateBackgroundRenderer(TAbstractBackgroundNode* Node, float Radius) {
  // A null node or one of another type fails both casts and gives a null pointer, which the caller
  // has to expect. Radius matters only for the 3D kind.
  if (auto* node3D = dynamic_cast<TAbstract3DBackgroundNode*>(Node)) return std::make_unique<TBackground3D>(node3D, Radius);
  if (auto* node2D = dynamic_cast<TImageBackgroundNode*>(Node)) return std::make_unique<TBackground2D>(node2D);
  return nullptr;
}

}  // namespace ostrel
