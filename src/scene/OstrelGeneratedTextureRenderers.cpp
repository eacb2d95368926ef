/*
 * Creates textures whose content the renderer draws itself, and redraws them on request: views
 * from a viewpoint or mirror, cube maps and shadow maps. Each texture class obtains a texture from
 * the renderer's cache and sets up a TGLRenderToTexture in PrepareCore, draws through that target
 * in Update, and drops the target first in UnprepareCore. TGLRenderer::UpdateGeneratedTextures
 * drives this: it reads the node's update mode, finds the matching texture renderer, calls its
 * Update and then clears the request. Update returns at once when preparation left no texture name
 * or no target.
 */
#include <epoxy/gl.h>

#include "scene/OstrelGeneratedTextureRenderers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/OstrelLog.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelStringUtils.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelGLVersion.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "images/OstrelImages.h"
#include "scene/OstrelCubeMapCapture.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelShader.h"
#include "scene/OstrelShaderPrograms.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

constexpr std::string_view Category = "VRML/X3D";

// A texture image of that size in the fill colour of generated textures, named after `node`.
std::unique_ptr<TRGBImage> FillImage(int32_t width, int32_t height, const TX3DNode& node, const TVector3Byte& color) {
  auto image = std::make_unique<TRGBImage>(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  image->Clear(TVector4Byte(color.Data[0], color.Data[1], color.Data[2], 255));
  image->SetURL("generated:/" + node.NiceName());
  return image;
}

const TVector3Byte Magenta(255, 0, 255);

// The filter of `properties`, without mipmaps (and `needsMipmaps` false, after `message`)
// when the context cannot generate them.
void MipmapsOrLinear(TTextureFilter& filter, bool& needsMipmaps, std::string_view message) {
  // Both arguments are outputs: the caller passes the changed filter on to the cache and keeps the
  // flag for its later Update calls. The magnification filter is left as it was.
  needsMipmaps = TextureFilterNeedsMipmaps(filter);
  if (needsMipmaps && !HasGenerateMipmap()) {
    LogWarning(Category, message);
    filter.Minification = TMinificationFilter::minLinear;
    needsMipmaps = false;
  }
}

// The render context's viewport, projection and depth range, restored by Restore.
struct TSavedRenderState {
  // The member initializers read the context, so declaring an object is what takes the snapshot.
  // It has to be declared before the first change to any of the three values.
  TRectangle Viewport = RenderContext->Viewport();
  TMatrix4 Projection = RenderContext->ProjectionMatrix();
  TDepthRange DepthRange = RenderContext->DepthRange();
  void Restore() const {
    RenderContext->SetDepthRange(DepthRange);
    RenderContext->SetProjectionMatrix(Projection);
    RenderContext->SetViewport(Viewport);
  }
};

// Renders through `target` into a texture of that size with `projection`, the render state
// restored also when the render raises.
void RenderIntoTarget(TGLRenderToTexture& target, int32_t width, int32_t height, const TMatrix4& projection,
                      const TRenderEverythingEvent& render, TRenderingCamera& camera) {
  // Taken before RenderBegin and the setters below, so it holds the caller's values. Whatever
  // depth range the caller has set stays in force during the render, because this function does
  // not set one.
  const TSavedRenderState saved;
  target.RenderBegin();
  RenderContext->SetViewport(Rectangle(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  RenderContext->SetProjectionMatrix(projection);
  try {
    render(camera);
  } catch (...) {
    // Both paths restore the context state first and end the target second. The exception is
    // passed on, so callers still have to undo what they changed themselves.
    saved.Restore();
    target.RenderEnd();
    throw;
  }
  saved.Restore();
  target.RenderEnd();
}

void GenerateMipmapsOf(uint32_t target, uint32_t texture) {
  // Leaves the texture bound to the active texture unit. Called after a render, since the smaller
  // levels are computed from the base level and would otherwise show the previous content.
  glBindTexture(target, texture);
  GenerateMipmap(target);
}

}  // namespace

void CorrectGeneratedTextureSize(int32_t& width, int32_t& height, bool guiTexture) {
  const TTextureSizing sizing = guiTexture ? TTextureSizing::tsAny : TTextureSizing::tsRequiredPowerOf2;
  // Raises each size to at least 1 before the unsigned cast, because a negative value would turn
  // into a huge one: -4 becomes 1, not 4294967292. The two sizes are corrected independently and
  // written back in place, so a caller that wants to report a change must keep the old values.
  for (int32_t* size : {&width, &height}) *size = static_cast<int32_t>(TextureSize(static_cast<uint32_t>(std::max(*size, 1)), sizing));
}

// ---------------------------------------------------------------------------------------------
// RenderedTexture

TGLRenderedTextureNode::~TGLRenderedTextureNode() = default;

bool TGLRenderedTextureNode::IsClassForTextureNode(TX3DNode* node) { return node && node->Is<TRenderedTextureNode>(); }

void TGLRenderedTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  auto* node = static_cast<TRenderedTextureNode*>(Node);
  TTextureProperties properties = TexturePropertiesOf(node->FdTextureProperties->Value(), *Renderer->RenderOptions);
  MipmapsOrLinear(properties.Filter, NeedsMipmaps,
                  "OpenGL implementation doesn't allow any glGenerateMipmap* version, so you cannot use mipmaps for "
                  "RenderedTexture");
  const auto& dimensions = node->FdDimensions->Items();
  // Missing entries default to 128 and negative ones become 0, which the correction below then
  // raises with a warning. Dimensions {300} give 300 x 128, and {-5, 64} start as 0 x 64. Entries
  // after the second are ignored.
  Width = dimensions.Count() > 0 ? std::max(dimensions[0], 0) : 128;
  Height = dimensions.Count() > 1 ? std::max(dimensions[1], 0) : 128;
  int32_t width = Width, height = Height;
  CorrectGeneratedTextureSize(width, height, properties.GUITexture);
  if (width != Width || height != Height) {
    LogWarningFmt(Category,
                  "Rendered texture size %d x %d is incorrect (texture size must be a power of two, > 0 and <= "
                  "GL_MAX_TEXTURE_SIZE = %d), corrected to %d x %d",
                  {Width, Height, GLFeatures->MaxTextureSize, width, height});
    Width = width;
    Height = height;
  }
  const auto& depthMap = node->FdDepthMap->Items();
  // Stored in the object because UnprepareCore needs it to pick the cache release that matches the
  // way the texture was obtained, and Update needs it to skip mipmaps.
  DepthMap = depthMap.Count() > 0 && depthMap[0];
  const TTextureWrap2D wrap = TextureWrapOf(node->FdRepeatS->Value(), node->FdRepeatT->Value());
  if (DepthMap) {
    if (!GLFeatures->DepthTextures) {
      LogWarning(Category, "Your graphic card doesn't support depth textures, cannot use RenderedTexture with depthMap = TRUE");
      // No target is created on this path, so Update finds RenderToTexture null and returns
      // without drawing.
      return;
    }
    FGLName = Renderer->Cache->TextureDepth_IncReference("", wrap, TDepthCompareMode::dcNone, Width, Height, false);
  } else {
    // The cache takes an image, so the colour texture starts with a solid fill that stays visible
    // until the first Update draws over it.
    const std::unique_ptr<TRGBImage> image = FillImage(Width, Height, *node, Magenta);
    FGLName = Renderer->Cache->TextureImage_IncReference(*image, "", properties.Filter, properties.Anisotropy, wrap,
                                                         nullptr, properties.GUITexture, false);
  }
  // The target is created with the corrected size, the same one the texture was allocated with.
  // Texture, buffer kind and stencil are all set before GLContextOpen. A stencil buffer is
  // requested for colour rendering but not for a depth map.
  RenderToTexture = std::make_unique<TGLRenderToTexture>(static_cast<uint32_t>(Width), static_cast<uint32_t>(Height));
  RenderToTexture->SetTexture(FGLName, GL_TEXTURE_2D);
  RenderToTexture->Buffer = DepthMap ? TRenderToTextureBuffer::rbDepth : TRenderToTextureBuffer::rbColor;
  RenderToTexture->Stencil = !DepthMap;
  RenderToTexture->GLContextOpen();
}

void TGLRenderedTextureNode::UnprepareCore() {
  // The target refers to the texture, so it goes before the texture's reference is given back.
  // Zeroing the name afterwards keeps a second call from releasing the reference twice and makes
  // Update return early.
  RenderToTexture.reset();
  if (FGLName != 0) {
    if (DepthMap) Renderer->Cache->TextureDepth_DecReference(FGLName);
    else Renderer->Cache->TextureImage_DecReference(FGLName);
    FGLName = 0;
  }
  TGL2DTextureNode::UnprepareCore();
}

namespace {

// The plane of the coordinates (the normals of the fan of triangles from the first point
// summed, the distance averaged); false when the points define none.
bool PlaneOfPoints(const TVector3List& points, TVector3& normal, float& distance) {
  // The result satisfies dot(normal, p) + distance = 0 for points on the plane. For (0,0,2),
  // (1,0,2), (0,1,2) the single triangle gives the normal (0,0,1) and the distance -2. Each
  // triangle's normal is normalized before it is summed, so large triangles weigh no more than
  // small ones, and normals that cancel out make the function return false.
  if (points.Count() < 3) return false;
  TVector3 sum(0, 0, 0);
  for (int64_t i = 2; i < points.Count(); ++i)
    sum = sum + TVector3::CrossProduct(points[i - 1] - points[0], points[i] - points[0]).Normalize();
  if (sum.IsZero()) return false;
  normal = sum.Normalize();
  double total = 0;
  for (const TVector3& p : points) total += -TVector3::DotProduct(normal, p);
  distance = static_cast<float>(total / static_cast<double>(points.Count()));
  return true;
}

}  // namespace

void TGLRenderedTextureNode::Update(const TRenderEverythingEvent& render, float projectionNear, float projectionFar,
                                    TX3DNode* currentViewpoint, bool cameraViewKnown, const TVector3& cameraPosition,
                                    const TVector3& cameraDirection, const TVector3& cameraUp, const TBox3D& localBox,
                                    const TMatrix4& transform, const TVector3List* coordinates,
                                    std::unique_ptr<TMirrorPlaneUniforms>& mirrorPlaneUniforms) {
  if (FGLName == 0 || !RenderToTexture) return;
  auto* node = static_cast<TRenderedTextureNode*>(Node);
  // The viewpoint field is examined twice, once as a mirror and once as an ordinary viewpoint. If
  // it is not an ordinary viewpoint, the current one supplies the starting camera, and a mirror is
  // then computed from that camera.
  auto* current = dynamic_cast<TAbstractViewpointNode*>(currentViewpoint);
  auto* mirror = dynamic_cast<TViewpointMirrorNode*>(node->FdViewpoint->Value());
  auto* viewpoint = dynamic_cast<TAbstractViewpointNode*>(node->FdViewpoint->Value());
  if (!viewpoint) viewpoint = current;

  // The viewpoint camera.
  TVector3 position(0, 0, 10), direction(0, 0, -1), up(0, 1, 0), gravityUp;
  // Prefers the camera passed in over the node's own values when the current viewpoint is used.
  // Two null pointers also compare equal, so with no viewpoint at all a known camera is still
  // used. If there is neither, the defaults remain: at (0,0,10), looking along -Z.
  if (viewpoint == current && cameraViewKnown) {
    position = cameraPosition;
    direction = cameraDirection;
    up = cameraUp;
  } else if (viewpoint) {
    viewpoint->GetView(position, direction, up, gravityUp);
  }
  const float w = static_cast<float>(Width), h = static_cast<float>(Height);
  TMatrix4 projection;
  if (viewpoint && viewpoint->GetProjectionType() == TProjectionType::ptOrthographic) {
    TFloatRectangle field{-1, -1, 2, 2};
    if (auto* ortho = dynamic_cast<TOrthoViewpointNode*>(viewpoint)) field = ortho->FieldOfViewRectangle();
    else if (auto* camera1 = dynamic_cast<TOrthographicCameraNode_1*>(viewpoint)) {
      // The height becomes a square centred on the axis: 4 gives left -2, bottom -2, width 4,
      // height 4. AdjustFieldOfView then receives it together with the texture's size.
      const float size = camera1->FdHeight->Value();
      field = TFloatRectangle{-size / 2, -size / 2, size, size};
    }
    // An orthographic projection needs a finite far plane, so a far value of zero or less is
    // replaced: near 0.1 with far 0 gives 1000.1. The perspective branch passes the far value on
    // unchanged.
    projection = OrthoProjection(TOrthoViewpointNode::AdjustFieldOfView(field, w, h), projectionNear,
                                 projectionFar > 0 ? projectionFar : projectionNear + 1000);
  } else {
    float fieldOfView = std::numbers::pi_v<float> / 4;
    if (auto* perspective = dynamic_cast<TViewpointNode*>(viewpoint)) fieldOfView = perspective->FdFieldOfView->Value();
    else if (auto* camera1 = dynamic_cast<TPerspectiveCameraNode_1*>(viewpoint))
      fieldOfView = camera1->FdHeightAngle->Value();
    // The angle applies to the smaller side of the texture, so it cannot be used directly as the
    // vertical angle of a texture taller than wide. ViewAngles works out the angles for this
    // aspect, and the second one is taken.
    const float vertical = TViewpointNode::ViewAngles(fieldOfView, TFieldOfViewAxis::faSmallest, w, h).Data[1];
    projection = MakePerspectiveMatrix(vertical, w / h, projectionNear, projectionFar);
  }

  // The mirror camera: the viewpoint camera mirrored in the shape's plane, looking at the
  // plane, its frustum spanning the shape's box on the plane.
  if (mirror) {
    TVector3 normal;
    float distance = 0;
    TMatrix4 inverse;
    // On each failure below, the projection and camera computed above stay in place, so the
    // texture is still drawn, as an unmirrored view.
    if (!coordinates) {
      LogWarning(Category, "ViewpointMirror can only be used on node with coordinates");
    } else if (!PlaneOfPoints(*coordinates, normal, distance) || !transform.TryInverse(inverse)) {
      LogWarning(Category, "ViewpointMirror plane cannot be determined, the shape does not define a plane");
    } else {
      // The plane through the transformation: a point on it moves, the normal by the inverse
      // transpose.
      const TVector3 onPlane = transform.MultPoint(normal * -distance);
      normal = inverse.Transpose().MultDirection(normal).Normalize();
      distance = -TVector3::DotProduct(normal, onPlane);
      // The signed distance tells which side of the plane the camera is on. For the plane z = 0
      // with normal (0,0,1) and a camera at (1,2,5) it is 5, the foot of the perpendicular is
      // (1,2,0) and the mirrored position is 2 * (1,2,0) - (1,2,5) = (1,2,-5).
      const float eyeDistance = TVector3::DotProduct(normal, position) + distance;
      const TVector3 projected = position - normal * eyeDistance;
      const TVector3 mirrored = projected * 2 - position;
      const TVector3 viewDirection = eyeDistance >= 0 ? normal * -1.0f : normal;
      // Removes the part of up that lies along the view direction, so that up and side span the
      // mirror plane. Nothing is left when the camera's up is parallel to that direction, as for a
      // floor mirror with an upright camera, and then any perpendicular vector has to do.
      TVector3 mirrorUp = up - viewDirection * TVector3::DotProduct(up, viewDirection);
      if (mirrorUp.IsZero()) mirrorUp = SomeOrthogonalVector(viewDirection);
      mirrorUp = mirrorUp.Normalize();
      const TVector3 side = TVector3::CrossProduct(viewDirection, mirrorUp);
      float left = 0, right = 0, bottom = 0, top = 0;
      bool first = true;
      // Drops each box corner perpendicularly onto the plane and measures it along side and
      // mirrorUp from the camera's foot point. The first corner sets all four limits, because
      // starting from 0 would stretch the window to include the foot point even when the shape
      // lies off to one side. An empty box leaves all limits at 0, which fails the size test
      // below.
      if (!localBox.IsEmpty())
        for (const TVector3& corner : localBox.Corners()) {
          const TVector3 c = transform.MultPoint(corner);
          const TVector3 onMirror = c - normal * (TVector3::DotProduct(normal, c) + distance) - projected;
          const float x = TVector3::DotProduct(onMirror, side), y = TVector3::DotProduct(onMirror, mirrorUp);
          left = first ? x : std::min(left, x);
          right = first ? x : std::max(right, x);
          bottom = first ? y : std::min(bottom, y);
          top = first ? y : std::max(top, y);
          first = false;
        }
      const float planeDistance = std::abs(eyeDistance);
      // The near plane is placed beyond the mirror plane by the node's distance, so projectionNear
      // plays no part in the mirror projection.
      const float nearDistance = planeDistance + mirror->FdDistanceFromShape->Value();
      // A camera lying in the plane would make the scale a division by zero, and a window without
      // width or height cannot form a frustum. In both cases the unmirrored camera is kept.
      if (planeDistance > 0 && right > left && top > bottom) {
        const TFloatRectangle window{left, bottom, right - left, top - bottom};
        // The window is measured on the mirror plane but the frustum is given at the near plane,
        // so it grows in proportion to the distance. With a plane distance of 5 and 1 from the
        // node, near is 6 and the scale 1.2, which makes a window 2 wide 2.4 wide.
        const float scale = nearDistance / planeDistance;
        projection = FrustumProjection(
            TFloatRectangle{window.Left * scale, window.Bottom * scale, window.Width * scale, window.Height * scale},
            nearDistance, projectionFar);
        // Created on the first successful mirror update and refilled by later ones.
        // FrustumDimensions receives the unscaled window, measured on the mirror plane from
        // CameraPositionOnPlane, and not the enlarged one given to the projection.
        if (!mirrorPlaneUniforms) mirrorPlaneUniforms = std::make_unique<TMirrorPlaneUniforms>();
        mirrorPlaneUniforms->NormalizedPlane = TVector4(normal, distance);
        mirrorPlaneUniforms->CameraPositionOnPlane = projected;
        mirrorPlaneUniforms->CameraSide = side;
        mirrorPlaneUniforms->CameraUp = mirrorUp;
        mirrorPlaneUniforms->FrustumDimensions = window;
        position = mirrored;
        direction = viewDirection;
        up = mirrorUp;
      }
    }
  }

  const TMatrix4 viewing = MakeLookDirMatrix(position, direction, up);
  // The matrices go out before rendering turns true, so receivers already have them when drawing
  // starts. The matching false is sent on the throwing path too.
  node->EventProjection->Send(projection);
  node->EventViewing->Send(viewing);
  node->EventRendering->Send(true);
  TRenderingCamera camera;
  camera.Target = TRenderTarget::rtRenderedTexture;
  camera.FromMatrix(position, viewing, MakeLookDirMatrix(TVector3(0, 0, 0), direction, up), projection);
  try {
    RenderIntoTarget(*RenderToTexture, Width, Height, projection, render, camera);
  } catch (...) {
    node->EventRendering->Send(false);
    throw;
  }
  if (NeedsMipmaps && !DepthMap) GenerateMipmapsOf(GL_TEXTURE_2D, FGLName);
  node->EventRendering->Send(false);
}

// ---------------------------------------------------------------------------------------------
// GeneratedCubeMapTexture

TGLGeneratedCubeMapTextureNode::~TGLGeneratedCubeMapTextureNode() = default;

bool TGLGeneratedCubeMapTextureNode::IsClassForTextureNode(TX3DNode* node) {
  return node && node->Is<TGeneratedCubeMapTextureNode>();
}

void TGLGeneratedCubeMapTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  // Without cube map support nothing is allocated, and Update has no target to draw through.
  if (!CubeMapSupported()) return;
  auto* node = static_cast<TGeneratedCubeMapTextureNode*>(Node);
  TTextureProperties properties = TexturePropertiesOf(node->FdTextureProperties->Value(), *Renderer->RenderOptions);
  MipmapsOrLinear(properties.Filter, NeedsMipmaps,
                  "OpenGL implementation doesn't allow any glGenerateMipmap* version, so you cannot use mipmaps for "
                  "GeneratedCubeMapTexture");
  Size = std::max(node->FdSize->Value(), 0);
  // A negative size has already become 0, so the unsigned cast cannot wrap around. Zero is tested
  // by itself and goes through the same correction and warning as a size that is not acceptable.
  if (Size == 0 || !IsCubeMapTextureSized(static_cast<uint32_t>(Size))) {
    const auto corrected = static_cast<int32_t>(CubeMapTextureSize(static_cast<uint32_t>(Size)));
    LogWarningFmt(Category,
                  "Cube map texture size %d is incorrect (cube map texture size must be a power of two, > 0 and <= "
                  "GL_MAX_CUBE_MAP_TEXTURE_SIZE_ARB = %d), corrected to %d",
                  {Size, GLFeatures->MaxCubeMapTextureSize, corrected});
    Size = corrected;
  }
  // When this flag is set, Update skips the capture, so the fill is what the texture keeps
  // showing. It is then a light grey instead of magenta.
  const bool captureBug = GLVersion && GLVersion->BuggyFBOCubeMap;
  const std::unique_ptr<TRGBImage> image =
      FillImage(Size, Size, *node, captureBug ? TVector3Byte(237, 237, 237) : Magenta);
  // All six faces point at one image, which the local unique_ptr keeps alive until the cache call
  // has returned.
  const TCubeMapFaces faces{image.get(), image.get(), image.get(), image.get(), image.get(), image.get()};
  GLName = Renderer->Cache->TextureCubeMap_IncReference("", properties.Filter, properties.Anisotropy, faces, nullptr);
  RenderToTexture = std::make_unique<TGLRenderToTexture>(static_cast<uint32_t>(Size), static_cast<uint32_t>(Size));
  // Attaches the first face so that the target has a texture when it is opened. Each capture
  // attaches the faces again, one by one.
  RenderToTexture->SetTexture(GLName, GL_TEXTURE_CUBE_MAP_POSITIVE_X);
  RenderToTexture->Buffer = TRenderToTextureBuffer::rbColor;
  RenderToTexture->Stencil = true;
  RenderToTexture->GLContextOpen();
  // On NVIDIA the mipmap levels are generated right away from the fill, without waiting for the
  // first Update. The complete target is set to the whole cube map as well, as each capture also
  // does.
  if (NeedsMipmaps && GLVersion && GLVersion->VendorType == TGLVendorType::gvNvidia) {
    RenderToTexture->CompleteTextureTarget = GL_TEXTURE_CUBE_MAP;
    GenerateMipmapsOf(GL_TEXTURE_CUBE_MAP, GLName);
  }
}

void TGLGeneratedCubeMapTextureNode::UnprepareCore() {
  RenderToTexture.reset();
  TGLCubeMapTextureNode::UnprepareCore();
}

void TGLGeneratedCubeMapTextureNode::Update(const TRenderEverythingEvent& render, float projectionNear,
                                            float projectionFar, const TVector3& position) {
  // The caller treats the texture as regenerated even when this returns early, so a context with
  // the flagged bug is not asked again until a new request.
  if (GLName == 0 || !RenderToTexture || (GLVersion && GLVersion->BuggyFBOCubeMap)) return;
  GLCaptureCubeMapTexture(GLName, Size, position, render, projectionNear, projectionFar, *RenderToTexture);
  // Runs after all six faces are drawn, because the call rebuilds the levels of the whole cube map
  // at once.
  if (NeedsMipmaps) GenerateMipmapsOf(GL_TEXTURE_CUBE_MAP, GLName);
}

// ---------------------------------------------------------------------------------------------
// GeneratedShadowMap

namespace {

std::string ShadowSamplingName(TShadowSampling sampling) {
  switch (sampling) {
    case TShadowSampling::ssSimple: return "Simple";
    case TShadowSampling::ssPCF4: return "PCF 4";
    case TShadowSampling::ssPCF4Bilinear: return "PCF 4 Bilinear";
    case TShadowSampling::ssPCF16: return "PCF 16";
    case TShadowSampling::ssVarianceShadowMaps: return "Variance Shadow Maps (Experimental)";
  }
  return "";
}

}  // namespace

TGLGeneratedShadowMap::~TGLGeneratedShadowMap() = default;

bool TGLGeneratedShadowMap::IsClassForTextureNode(TX3DNode* node) { return node && node->Is<TGeneratedShadowMapNode>(); }

void TGLGeneratedShadowMap::PrepareCore(TX3DGraphTraverseState*) {
  auto* node = static_cast<TGeneratedShadowMapNode*>(Node);
  const TOstrelRenderOptions& options = *Renderer->RenderOptions;
  const bool varianceAsked = options.ShadowSampling() == TShadowSampling::ssVarianceShadowMaps;
  // Variance maps need both shaders and float textures. If either is lacking, the code below falls
  // back to a depth texture. The decision is kept in the object so that Update chooses the render
  // target kind that fits the texture created here.
  VarianceShadowMaps = varianceAsked && GLFeatures->ShadersSupport != TGLSupport::gsNone && GLFeatures->FloatTextures;
  LogLine("Shadows", Format("Variance Shadow Maps used: %s (Reasons: RenderOptions.Shadow sampling = %s, GLSL "
                            "support = %s, texture_float support = %s)",
                            BoolToStr(VarianceShadowMaps), ShadowSamplingName(options.ShadowSampling()),
                            GLSupportName(GLFeatures->ShadersSupport), BoolToStr(GLFeatures->FloatTextures)));
  // The size is checked like that of every generated texture: 0, a negative size or one
  // beyond the maximum would give an OpenGL error or a texture of gigabytes.
  Size = node->FdSize->Value();
  int32_t width = Size, height = Size;
  CorrectGeneratedTextureSize(width, height, false);
  // Both sides start from the same value and get the same correction, so checking the width is
  // enough.
  if (width != Size) {
    LogWarningFmt(Category,
                  "Shadow map texture size %d is incorrect (texture size must be a power of two, > 0 and <= "
                  "GL_MAX_TEXTURE_SIZE = %d), corrected to %d",
                  {Size, GLFeatures->MaxTextureSize, width});
    Size = width;
  }
  VisualizeDepthMap = node->CompareMode() == 2 || options.VisualizeDepthMap;
  const TTextureWrap2D wrap = Texture2DClampToEdge();
  // Mipmaps are used for variance maps alone. The filter goes only to the float texture, while the
  // depth texture is created with a wrap and a compare mode.
  NeedsMipmaps = VarianceShadowMaps && HasGenerateMipmap();
  const TTextureFilter filter =
      TextureFilter(NeedsMipmaps ? TMinificationFilter::minLinearMipmapLinear : TMinificationFilter::minLinear,
                    TMagnificationFilter::magLinear);
  if (VarianceShadowMaps) {
    FGLName = Renderer->Cache->TextureFloat_IncReference("", filter, wrap, Size, Size, true);
  } else if (!GLFeatures->DepthTextures) {
    LogWarning(Category, "Your graphic card doesn't support depth textures, cannot use GeneratedShadowMap nodes");
    return;
  } else {
    FGLName = Renderer->Cache->TextureDepth_IncReference("", wrap, static_cast<TDepthCompareMode>(node->CompareMode()),
                                                         Size, Size, VisualizeDepthMap);
  }
  RenderToTexture = std::make_unique<TGLRenderToTexture>(static_cast<uint32_t>(Size), static_cast<uint32_t>(Size));
  RenderToTexture->SetTexture(FGLName, GL_TEXTURE_2D);
  // Variance maps are written as colour and plain shadow maps as depth, so the buffer kind must
  // follow the texture obtained above.
  RenderToTexture->Buffer = VarianceShadowMaps ? TRenderToTextureBuffer::rbColor : TRenderToTextureBuffer::rbDepth;
  RenderToTexture->Stencil = false;
  RenderToTexture->GLContextOpen();
}

bool TGLGeneratedShadowMap::EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) {
  // If binding fails, the shader is not told about the texture, so it does not sample an empty
  // unit. A visualized map is declared as an ordinary 2D texture, otherwise as a shadow texture
  // together with its size and light.
  if (!BindTexture(unit)) return false;
  if (VisualizeDepthMap) shader.EnableTexture(unit, TTextureType::tt2D, Node, env);
  else
    shader.EnableTexture(unit, TTextureType::tt2DShadow, Node, env, Size,
                         static_cast<TGeneratedShadowMapNode*>(Node)->FdLight->Value());
  return true;
}

void TGLGeneratedShadowMap::UnprepareCore() {
  RenderToTexture.reset();
  if (FGLName != 0) {
    // Depth and float textures share one list of the cache.
    Renderer->Cache->TextureDepth_DecReference(FGLName);
    FGLName = 0;
  }
  TGL2DTextureNode::UnprepareCore();
}

void TGLGeneratedShadowMap::Update(const TRenderEverythingEvent& render, float projectionNear, float projectionFar,
                                   TAbstractLightNode* light) {
  // The light's projection has its own range.
  (void)projectionNear;
  (void)projectionFar;
  auto* punctual = dynamic_cast<TAbstractPunctualLightNode*>(light);
  if (FGLName == 0 || !RenderToTexture || !punctual) return;
  auto* node = static_cast<TGeneratedShadowMapNode*>(Node);
  const TMatrix4 projection = punctual->ProjectionMatrix();
  TRenderingCamera camera;
  camera.Target = VarianceShadowMaps ? TRenderTarget::rtVarianceShadowMap : TRenderTarget::rtShadowMap;
  camera.FromMatrix(punctual->ProjectionWorldLocation(), punctual->ProjectionModelviewMatrix(),
                    punctual->ProjectionModelviewRotationMatrix(), projection);
  // Saved here although RenderIntoTarget saves a depth range too: its snapshot is taken after this
  // change and holds drFull, so it brings back drFull and not the caller's range. The outer
  // restore must therefore run after it.
  const TDepthRange savedRange = RenderContext->DepthRange();
  RenderContext->SetDepthRange(TDepthRange::drFull);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glEnable(GL_POLYGON_OFFSET_LINE);
  glEnable(GL_POLYGON_OFFSET_POINT);
  // Shifts the stored depths by FdScale times the polygon's depth slope plus FdBias times the
  // smallest depth step, which keeps lit surfaces from shadowing themselves. The offset is enabled
  // for fill, line and point modes so that wireframe rendering gets it too.
  glPolygonOffset(node->FdScale->Value(), node->FdBias->Value());
  auto restore = [&] {
    // The three offsets are switched off, not returned to an earlier setting, so code that had
    // them enabled before the update must enable them again.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_POLYGON_OFFSET_POINT);
    RenderContext->SetDepthRange(savedRange);
  };
  try {
    RenderIntoTarget(*RenderToTexture, Size, Size, projection, render, camera);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (NeedsMipmaps) GenerateMipmapsOf(GL_TEXTURE_2D, FGLName);
}

// ---------------------------------------------------------------------------------------------
// The renderer's regeneration of one generated texture

void TGLRenderer::UpdateGeneratedTextures(TX3DRendererShape* shape, TX3DNode* textureNode,
                                          TGeneratedTextureHandler* handler, const TRenderEverythingEvent& render,
                                          float projectionNear, float projectionFar, TX3DNode* currentViewpoint,
                                          bool cameraViewKnown, const TVector3& cameraPosition,
                                          const TVector3& cameraDirection, const TVector3& cameraUp) {
  TSFTextureUpdate* update = nullptr;
  std::string_view logCategory;
  if (auto* cubeMap = dynamic_cast<TGeneratedCubeMapTextureNode*>(textureNode)) {
    update = cubeMap->FdUpdate;
    logCategory = "CubeMap";
  } else if (auto* shadowMap = dynamic_cast<TGeneratedShadowMapNode*>(textureNode)) {
    update = shadowMap->FdUpdate;
    logCategory = "GeneratedShadowMap";
  } else if (auto* rendered = dynamic_cast<TRenderedTextureNode*>(textureNode)) {
    update = rendered->FdUpdate;
    logCategory = "RenderedTexture";
  } else {
    return;
  }
  // "NONE" 0, "NEXT_FRAME_ONLY" 1, "ALWAYS" 2.
  const int32_t mode = update->Value();
  // Mode 1 goes ahead even without a handler, while mode 2 needs a handler whose UpdateNeeded is
  // set. Any other value leaves the texture untouched.
  if (!(mode == 1 || (mode == 2 && handler && handler->UpdateNeeded))) return;

  TGLTextureNode* textureRenderer = TextureNodes->FindTexture(textureNode);
  bool regenerated = false;
  if (auto* cubeMap = dynamic_cast<TGLGeneratedCubeMapTextureNode*>(textureRenderer)) {
    const TBox3D box = shape->LocalBoundingBox();
    // An empty box has no centre to capture from. The request then stays pending, because
    // regenerated remains false.
    if (!box.IsEmpty()) {
      const TVector3 bias = static_cast<TGeneratedCubeMapTextureNode*>(textureNode)->FdBias->Value();
      cubeMap->Update(render, projectionNear, projectionFar, box.Center() + bias);
      regenerated = true;
    }
  } else if (auto* node = dynamic_cast<TGeneratedShadowMapNode*>(textureNode)) {
    auto* light = dynamic_cast<TAbstractPunctualLightNode*>(node->FdLight->Value());
    if (!light) {
      LogWarning(Category, node->NiceName() + " needs updating, but light = NULL or incorrect");
      // Said once until the world changes again.
      if (handler) handler->UpdateNeeded = false;
    } else if (auto* shadowMap = dynamic_cast<TGLGeneratedShadowMap*>(textureRenderer)) {
      shadowMap->Update(render, projectionNear, projectionFar, light);
      regenerated = true;
    }
  } else if (auto* rendered = dynamic_cast<TGLRenderedTextureNode*>(textureRenderer)) {
    // Stays null for a shape without geometry or coordinates. That matters for a mirror viewpoint,
    // which then warns and draws the unmirrored view.
    const TVector3List* coordinates = nullptr;
    TMFVec3f* points = nullptr;
    if (TAbstractGeometryNode* geometry = shape->OriginalGeometry())
      if (geometry->FindCoordPoints(*shape->State(false), points) && points) coordinates = &points->Items();
    rendered->Update(render, projectionNear, projectionFar, currentViewpoint, cameraViewKnown, cameraPosition,
                     cameraDirection, cameraUp, shape->LocalBoundingBox(), shape->State(false)->ModelTransform.Transform,
                     coordinates, shape->MirrorPlaneUniforms);
    regenerated = true;
  }
  // A texture that was not redrawn keeps its mode, so a NEXT_FRAME_ONLY request is tried again at
  // the next call. After a redraw, mode 1 is set back to 0, which makes it a single update, and
  // the handler's flag is cleared so that ALWAYS waits for the next change.
  if (!regenerated) return;
  if (mode == 1) update->Send(0);
  if (handler) handler->UpdateNeeded = false;
  if (LogRenderer) LogLine(logCategory, textureNode->NiceName() + " texture regenerated");
}

}  // namespace ostrel
