/*
 * Draws X3D shapes with OpenGL, either through generated or custom GLSL programs or through the
 * fixed-function pipeline. Drawing is bracketed by RenderBegin and RenderEnd; between them
 * RenderShape takes one shape through decisions, line style, material, lights, fog, texture
 * transforms and clip planes, then RenderGeometry binds textures and PrepareArrays builds or
 * reuses the vertex arrays and hands them to the mesh renderer. Each step both configures the
 * shared FShader and, on the fixed-function pipeline, sets matching GL state. The renderer
 * remembers the state it last sent to skip repeated GL calls, so direct GL calls must keep those
 * fields and the context's draw state in step. Texture units are handed out in order through
 * BoundTextureUnits, which makes the order of the binding steps part of the contract.
 */
#include <epoxy/gl.h>

#include "scene/OstrelRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelInternalArraysGenerator.h"
#include "scene/OstrelInternalMeshRenderers.h"
#include "scene/OstrelLightsRenderer.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelTextureRenderers.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DNodesMaterialInfo.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

TGammaCorrection GammaCorrection = TGammaCorrection::gcPhysicalMaterial;

namespace {

constexpr const char* Category = "VRML/X3D";

// Both helpers answer false while GLFeatures is null, so callers take the path without fixed
// function or multitexturing instead of dereferencing a null pointer.
bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }
bool MultiTexturing() { return GLFeatures && GLFeatures->MultiTexturing; }

// The fields of a fog node, whichever of the two fog classes it is.
struct TFogFields {
  float VisibilityRange = 0;
  int32_t FogType = 0;
  TVector3 Color;
  bool Volumetric = false;
  TVector3 VolumetricDirection;
  float VolumetricVisibilityStart = 0;
};

// A template because the two fog classes are read through getters of the same names; ComputeFog
// picks the instance after testing the node's class.
template <class TNode>
TFogFields ReadFog(const TNode& node) {
  TFogFields f;
  f.VisibilityRange = node.GetVisibilityRange();
  f.FogType = node.GetFogType();
  f.Color = node.GetColor();
  f.Volumetric = node.GetVolumetric();
  f.VolumetricDirection = node.GetVolumetricDirection();
  f.VolumetricVisibilityStart = node.GetVolumetricVisibilityStart();
  return f;
}

// The 4 x 4 matrix of one texture transform node (identity for an unknown kind).
TMatrix4 TextureTransformMatrix(TX3DNode* node) {
  if (auto* t = dynamic_cast<TTextureTransformNode*>(node)) {
    // Tc' = -C x S x R x C x T x Tc.
    const TVector2 c = t->FdCenter->Value(), s = t->FdScale->Value(), tr = t->FdTranslation->Value();
    // Matrices apply from right to left: translation first, minus the centre last. With centre
    // (0.5, 0.5), scale 2 and neither rotation nor translation, the coordinate (0.5, 0.5) becomes
    // (1, 1), then (2, 2), then (1.5, 1.5). Swapping the two centre matrices would turn and scale
    // around a different point.
    return MakeTranslationMatrix(TVector3(-c.Data[0], -c.Data[1], 0)) *
           MakeScalingMatrix(TVector3(s.Data[0], s.Data[1], 1)) *
           MakeRotationMatrix(t->FdRotation->Value(), TVector3(0, 0, 1)) *
           MakeTranslationMatrix(TVector3(c.Data[0], c.Data[1], 0)) *
           MakeTranslationMatrix(TVector3(tr.Data[0], tr.Data[1], 0));
  }
  if (auto* t = dynamic_cast<TTextureTransformMatrix3DNode*>(node)) return t->FdMatrix->Value();
  if (auto* t = dynamic_cast<TTextureTransform3DNode*>(node)) {
    const TVector3 c = t->FdCenter->Value();
    const TVector4 r = t->FdRotation->Value();
    // The same order as the 2D case. The rotation field is four numbers, with the axis in the
    // first three and the angle in the fourth.
    return MakeTranslationMatrix(-c) * MakeScalingMatrix(t->FdScale->Value()) *
           MakeRotationMatrix(r.Data[3], TVector3(r.Data[0], r.Data[1], r.Data[2])) * MakeTranslationMatrix(c) *
           MakeTranslationMatrix(t->FdTranslation->Value());
  }
  return TMatrix4::Identity();
}

// The 2D texture field `field` of `node` holds a node.
bool HasTexture(const TSFNode* field) { return field && field->Value(); }

// A texture node, or a MultiTexture holding one, is a GeneratedShadowMap.
bool IsOrHoldsShadowMap(TX3DNode* texture) {
  if (!texture) return false;
  if (texture->Is<TGeneratedShadowMapNode>()) return true;
  if (auto* multi = ObjectAs<TMultiTextureNode>(texture))
    for (TX3DNode* item : multi->FdTexture->ItemsList())
      if (item && item->Is<TGeneratedShadowMapNode>()) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fog

TFogParameters ComputeFog(TX3DNode* fogNode, int32_t mode) {
  // The default result means no fog. It is returned for a render mode other than 0, for a null
  // node and for a node of neither fog class.
  TFogParameters result;
  if (mode != 0 || !fogNode) return result;
  TFogFields f;
  if (auto* fog = ObjectAs<TFogNode>(fogNode)) f = ReadFog(*fog);
  else if (auto* local = ObjectAs<TLocalFogNode>(fogNode)) f = ReadFog(*local);
  else return result;
  // A visibility range of 0 means no fog, and leaving here also keeps the division 3 / c below
  // away from zero.
  if (f.VisibilityRange == 0) return result;
  result.Enabled = true;
  // Volumetric fog needs a fog coordinate per vertex. Without support for it the result falls back
  // to depth fog and sets VolumetricUnsupported, which ApplyFog turns into a warning.
  const bool fogCoordinates = GLFeatures && (GLFeatures->EXT_fog_coord || GLFeatures->Version_1_4);
  result.Volumetric = f.Volumetric && fogCoordinates;
  result.VolumetricUnsupported = f.Volumetric && !fogCoordinates;
  if (result.Volumetric) {
    result.VolumetricDirection = f.VolumetricDirection;
    result.VolumetricVisibilityStart = f.VolumetricVisibilityStart;
  }
  float c = f.VisibilityRange;
  // Depth fog standing in for volumetric fog gets five times the range on the fixed-function
  // pipeline, which thins it: a range of 10 gives a linear end of 50.
  if (result.VolumetricUnsupported && FixedFunction()) c *= 5;
  result.Type = f.FogType == 1 ? TFogType::ftExponential : TFogType::ftLinear;
  result.Color = f.Color;
  // Linear fog is complete at the visibility range. Exponential fog approaches full cover without
  // reaching it, so the density is picked to leave about 5 percent of the object's colour there: a
  // range of 30 gives 3 / 30 = 0.1, and exp(-0.1 * 30) is about 0.05.
  if (result.Type == TFogType::ftLinear) result.LinearEnd = c;
  else result.ExpDensity = 3 / c;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Programs

TX3DGLSLProgram::TX3DGLSLProgram(TGLRenderer* renderer) : Renderer(renderer) {
  CacheUniformValues = true;
  // -2 marks a location that has not been looked up yet. It differs from -1, which OpenGL uses for
  // an attribute the program does not have, so an absent attribute is also looked up just once.
  FAttributes.fill(-2);
}

// Binds the textures held in the program's node fields, starting at boundTextureUnits, and writes
// the unit numbers to the uniforms named like the fields. The counter is advanced for the caller
// by each texture bound. The result is false when a texture could not be bound; running out of
// units is a warning and leaves the result alone.
bool TX3DGLSLProgram::SetupUniforms(int32_t& boundTextureUnits) {
  bool result = true;
  const int32_t maxUnits = GLFeatures ? GLFeatures->MaxTextureUnits() : 0;
  // The unit `node` got, or -1.
  const auto bind = [&](TX3DNode* node) {
    if (!node || !node->Is<TAbstractTextureNode>()) return -1;
    if (boundTextureUnits >= maxUnits) {
      LogWarning(Category, "Not enough free texture units to bind all textures for this GLSL shader");
      return -1;
    }
    if (!Renderer->TextureNodes->Bind(node, boundTextureUnits)) {
      result = false;
      return -1;
    }
    // The old value is the unit of this texture, and the counter moves on only after a successful
    // bind, so a failed texture leaves its unit to the next one.
    return boundTextureUnits++;
  };
  for (size_t i = 0; i < UniformsTextures.size();) {
    TX3DField* field = UniformsTextures[i];
    try {
      if (auto* single = dynamic_cast<TSFNode*>(field)) {
        const int32_t unit = bind(single->Value());
        // With no unit for the texture the uniform keeps the value it had.
        if (unit >= 0) FindUniform(field->Name(), TUniformMissing::umException).SetValueInt(unit);
      } else if (auto* multiple = dynamic_cast<TMFNode*>(field)) {
        TLongIntList units;
        // A node that got no unit is written as unit 0 rather than left out, so the later entries
        // keep their index in the shader's sampler array.
        for (TX3DNode* node : multiple->ItemsList()) units.Add(std::max(bind(node), 0));
        FindUniform(field->Name(), TUniformMissing::umException).SetValueIntList(units);
      }
      ++i;
    } catch (const EGLSLUniformInvalid& e) {
      LogWarning(Category, e.Message());
      // A field whose uniform is rejected is dropped from the list, so the warning does not come
      // back on each draw. The index stays as it is, because the next field has moved into this
      // position.
      UniformsTextures.erase(UniformsTextures.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Unit 0 is made active again, the state that RenderGeometry and PopTextureTransform also leave
  // behind.
  if (MultiTexturing()) glActiveTexture(GL_TEXTURE0);
  return result;
}

void TX3DGLSLProgram::Link() {
  // Linking can give attributes new locations, so both location caches are emptied once the base
  // class has linked.
  TGLSLProgram::Link();
  FAttributes.fill(-2);
  FTexCoordAttributes.clear();
}

int32_t TX3DGLSLProgram::StandardAttribute(TStandardAttribute attribute) {
  // A reference into the cache, so the lookup below stores its answer for later calls.
  int32_t& location = FAttributes[attribute];
  if (location == -2) {
    // Indexed by TStandardAttribute, so the names must stay in the order of that enumeration.
    static const char* const names[] = {"ostrel_Vertex", "ostrel_Normal", "ostrel_Tangent", "ostrel_ColorPerVertex",
                                        "ostrel_FogCoord"};
    location = FindAttribute(names[attribute]).Location;
  }
  return location;
}

int32_t TX3DGLSLProgram::TexCoordAttribute(int32_t unit) {
  if (unit < 0) return -1;
  // Grows the cache on demand, with new entries marked as not looked up: unit 3 on an empty cache
  // makes four entries, and then only entry 3 is resolved. The reference below is taken after the
  // resize, which may move the storage.
  if (static_cast<size_t>(unit) >= FTexCoordAttributes.size()) FTexCoordAttributes.resize(unit + 1, -2);
  int32_t& location = FTexCoordAttributes[unit];
  if (location == -2) location = FindAttribute("ostrel_MultiTexCoord" + std::to_string(unit)).Location;
  return location;
}

// ---------------------------------------------------------------------------------------------
// Renderer shape

TX3DRendererShape::~TX3DRendererShape() = default;

// ---------------------------------------------------------------------------------------------
// Renderer

TGLRenderer::TGLRenderer(std::unique_ptr<TOstrelRenderOptions> renderOptions, TGLRendererContextCache* cache)
    : RenderOptions(renderOptions.release()),
      Cache(cache),
      TextureNodes(std::make_unique<TGLTextureNodes>()),
      FShader(std::make_unique<TShader>()) {}

TGLRenderer::~TGLRenderer() {
  // Textures are released first, while the options and the other members still exist.
  // RenderOptions is a raw pointer that the constructor released from its unique_ptr, so it has to
  // be deleted here.
  UnprepareAll();
  delete RenderOptions;
}

void TGLRenderer::UnprepareAll() { TextureNodes->UnprepareAll(); }

void TGLRenderer::PrepareTextures(TX3DRendererShape* shape) {
  TX3DGraphTraverseState* state = shape->State(false);
  shape->EnumerateTextures([this, state](TShape*, TAbstractTextureNode* texture) -> void* {
    TextureNodes->Prepare(state, texture, this);
    return nullptr;
  });
}

void TGLRenderer::UnprepareTexture(TX3DNode* node) { TextureNodes->Unprepare(node); }

// Gives back the shape's references to the shared arrays and programs. The loop takes the program
// slots by reference, so Program_DecReference is handed the shape's own slot and not a copy of it.
void TGLRenderer::UnprepareShape(TX3DRendererShape* shape) {
  if (!Cache) return;
  if (shape->Cache) Cache->Shape_DecReference(shape, shape->Cache);
  for (TShaderProgramCache*& slot : shape->ProgramCache)
    if (slot) Cache->Program_DecReference(slot);
}

// Does nothing without multitexturing, where there is a single unit and glActiveTexture may be
// unavailable.
void TGLRenderer::ActivateTextureUnit(int32_t unit) {
  if (MultiTexturing()) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
}

void TGLRenderer::SetSmoothShading(bool value) {
  // The field follows the requested value even when there is no fixed-function pipeline, so it
  // tells what was asked for and not necessarily what GL holds.
  if (FSmoothShading == value) return;
  FSmoothShading = value;
  if (FixedFunction()) glShadeModel(value ? GL_SMOOTH : GL_FLAT);
}

void TGLRenderer::SetFixedFunctionColor(const TVector4& color) {
  // FColorKnown is false after RenderBegin, which makes the first colour of a frame reach GL
  // whatever other code set before.
  if (FColorKnown && TVector4::PerfectlyEquals(FColor, color)) return;
  FColorKnown = true;
  FColor = color;
  glColor4fv(color.Data);
}

// Takes 0 for a solid line or 1 to 4 for a stipple pattern, with no range check, so callers must
// stay within that range; ApplyLineProperties maps the X3D values into it.
void TGLRenderer::SetLineType(int32_t value) {
  if (FLineType == value) return;
  FLineType = value;
  // One bit per pixel, starting at the lowest: 0x00FF draws eight pixels and skips eight. Entry 0
  // only fills the place of the solid line, for which stippling is switched off.
  static const GLushort patterns[] = {0, 0x00FF, 0xCCCC, 0xFFCC, 0xFCCC};
  if (value == 0) {
    glDisable(GL_LINE_STIPPLE);
  } else {
    glLineStipple(1, patterns[value]);
    glEnable(GL_LINE_STIPPLE);
  }
}

void TGLRenderer::SetFixedFunctionLighting(bool value) {
  if (FFixedFunctionLighting == value) return;
  FFixedFunctionLighting = value;
  // GL_LIGHTING is touched in render mode 0 alone, the same condition under which
  // ResetFixedFunctionState sets it up.
  if (FixedFunction() && RenderOptions->Mode == 0) GLSetEnabled(GL_LIGHTING, value);
}

void TGLRenderer::SetFixedFunctionAlphaTest(bool value) {
  if (FFixedFunctionAlphaTest == value) return;
  FFixedFunctionAlphaTest = value;
  if (FixedFunction() && RenderOptions->Mode != 1) {
    GLSetEnabled(GL_ALPHA_TEST, value);
    // The alpha test is also cached in the context's draw state. The direct GL call above bypasses
    // that cache, so it must be told to forget its value or it could skip a change that is needed.
    internal_gl::CurrentDrawState().ForgetAlphaTest();
  }
}

void TGLRenderer::SetFixedFunctionAlphaCutoff(float value) {
  if (FFixedFunctionAlphaCutoff == value) return;
  FFixedFunctionAlphaCutoff = value;
  if (FixedFunction() && RenderOptions->Mode != 1) {
    glAlphaFunc(GL_GEQUAL, value);
    internal_gl::CurrentDrawState().ForgetAlphaTest();
  }
}

// Brings GL and the remembered fields to a known state, at the start of rendering (true) and at
// its end (false). The start turns on what the options ask for; the end turns off depth test,
// normalizing, lighting and the lights, so that later drawing does not inherit them.
void TGLRenderer::ResetFixedFunctionState(bool beginning) {
  const bool fixedFunction = FixedFunction();
  TDrawState& drawState = internal_gl::CurrentDrawState();
  if (fixedFunction) {
    const int32_t units = GLFeatures->MaxTextureUnits();
    // Runs for at least one unit, so the texture targets of unit 0 are disabled even if the
    // reported number of units is 0.
    for (int32_t unit = 0; unit < std::max(units, 1); ++unit) {
      ActivateTextureUnit(unit);
      glDisable(GL_TEXTURE_2D);
      if (GLFeatures->CubeMapSupport != TGLSupport::gsNone) glDisable(GL_TEXTURE_CUBE_MAP);
      if (GLFeatures->Texture3DSupport != TGLSupport::gsNone) glDisable(GL_TEXTURE_3D);
    }
    drawState.ForgetTextureTarget();
  }
  if (MultiTexturing()) {
    glActiveTexture(GL_TEXTURE0);
    if (fixedFunction) glClientActiveTexture(GL_TEXTURE0);
  }
  if (fixedFunction) {
    // The rest of the renderer assumes the modelview matrix is current, and RenderBegin pushes
    // onto it right after this call.
    glMatrixMode(GL_MODELVIEW);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  }
  RenderContext->SetPointSize(RenderOptions->PointSize());
  RenderContext->SetLineWidth(RenderOptions->LineWidth());
  if (beginning) {
    // At the start GL may have been changed by other code, so the field and GL are both set
    // outright. At the end FLineType is reliable and SetLineType can skip the call.
    FLineType = 0;
    glDisable(GL_LINE_STIPPLE);
  } else {
    SetLineType(0);
  }
  GLSetEnabled(GL_DEPTH_TEST, beginning && RenderOptions->DepthTest);
  // The alpha test applies to programs too in the compatibility profile: off for every draw
  // but those of alpha-tested shapes.
  drawState.SetAlphaTest(false);
  if (fixedFunction && RenderOptions->Mode != 1) {
    for (GLenum c : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q}) glDisable(c);
    // The fields are written together with the GL calls that follow; otherwise the next setter
    // would compare against a stale value and skip its call.
    FFixedFunctionAlphaTest = false;
    FFixedFunctionAlphaCutoff = 0.5f;
    glDisable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.5f);
    drawState.ForgetAlphaTest();
  }
  // Lighting, shade model and fog need setting up only on the fixed-function pipeline in mode 0.
  // The remembered fields are still given start values for the other cases.
  if (!fixedFunction || RenderOptions->Mode != 0) {
    FSmoothShading = true;
    if (beginning) FFixedFunctionLighting = RenderOptions->Lighting();
    return;
  }
  glDisable(GL_COLOR_MATERIAL);
  // Transformations with scale also scale the normals, and GL_NORMALIZE brings them back to unit
  // length for lighting.
  GLSetEnabled(GL_NORMALIZE, beginning);
  if (GLVersion && GLVersion->BuggyLightModelTwoSide)
    LogLine("Lighting", GLVersion->BuggyLightModelTwoSideMessage);
  else
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  FSmoothShading = true;
  glShadeModel(GL_SMOOTH);
  if (!beginning) {
    glDisable(GL_LIGHTING);
    // Lights enabled for the last shape would otherwise stay on after rendering.
    for (int32_t i = 0; i < GLFeatures->MaxLights; ++i) glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
  } else {
    FFixedFunctionLighting = RenderOptions->Lighting();
    GLSetEnabled(GL_LIGHTING, FFixedFunctionLighting);
  }
  glDisable(GL_FOG);
  if (beginning) glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
}

void TGLRenderer::RenderBegin(TLightInstancesList* baseLights, TRenderingCamera* renderingCamera,
                              const TLightRenderEvent& lightRenderEvent, uint8_t internalPass, uint8_t scenePass,
                              uint8_t userPass) {
  // Checked before anything is stored, so a failed call leaves the renderer's state as it was.
  if (!RenderContext) throw EInternalError("TGLRenderer.RenderBegin: no render context is current");
  FBaseLights = baseLights;
  FRenderingCamera = renderingCamera;
  FLightRenderEvent = lightRenderEvent;
  FPass = static_cast<uint8_t>(internalPass + scenePass + userPass);
  // Colour and material may have been changed since the last frame, so both are marked unknown and
  // the first shape sends its own.
  FColorKnown = false;
  FMaterialState.Known = false;
  FInRender = true;
  ResetFixedFunctionState(true);
  if (FixedFunction()) {
    // Paired with the glPopMatrix in RenderEnd, so each RenderBegin must be followed by one
    // RenderEnd.
    glPushMatrix();
    // Mode 1 draws in one solid colour, so the colour is set once here; ApplyFixedFunctionMaterial
    // returns early in that mode and leaves it alone.
    if (RenderOptions->Mode == 1) {
      const TOstrelColorRGB c = RenderOptions->SolidColor;
      SetFixedFunctionColor(TVector4(c.Data[0], c.Data[1], c.Data[2], 1));
    }
  }
  // The limit is unsigned and is capped at 65536 before the conversion, so a huge value meaning no
  // practical limit cannot turn into a negative int32_t.
  FLightsRenderer = std::make_unique<TVRMLGLLightsRenderer>(
      FLightRenderEvent, static_cast<int32_t>(std::min<uint32_t>(RenderOptions->MaxLightsPerShape(), 1u << 16)));
  FLightsRenderer->RenderingCamera = FRenderingCamera;
}

void TGLRenderer::RenderEnd() {
  FLightsRenderer.reset();
  // With the node null and fog off in GL, ApplyFog need not make a GL call for a first shape
  // without fog in the next frame. It also forces the fog values to be read again, so edits to a
  // fog node show up then.
  FFogNode = nullptr;
  FFog = {};
  if (FixedFunction()) glPopMatrix();
  ResetFixedFunctionState(false);
  // The context is handed back with no program, no culling, no vertex arrays and no bound buffers,
  // so other drawing code starts from defaults.
  RenderContext->SetCullFace(false);
  RenderContext->SetFrontFaceCcw(true);
  RenderContext->SetCurrentProgram(nullptr);
  TDrawState& drawState = RenderContext->DrawState();
  drawState.SetVertexAttribArrays(0);
  if (FixedFunction()) drawState.SetClientArrays(0);
  drawState.BindArrayBuffer(0);
  drawState.BindElementArrayBuffer(0);
  FRenderingCamera = nullptr;
  FInRender = false;
}

// ---- RenderShape steps

bool TGLRenderer::PhongShadingFor(TX3DRendererShape* shape) {
  // Starts from the render option, lets the shape's shading field override it, then returns true
  // for features that need per-pixel shading. Those checks come last on purpose: a shape that asks
  // for Gouraud still gets Phong shading when it has, say, a normal map.
  bool phong = RenderOptions->PhongShading();
  TAbstractShapeNode* shapeNode = shape->Node();
  TX3DGraphTraverseState* state = shape->State(false);
  if (shapeNode) {
    switch (shapeNode->GetShading()) {
      case 1: phong = false; break;  // GOURAUD
      case 2: phong = true; break;   // PHONG
      default: break;
    }
  }
  if (TAppearanceNode* appearance = shapeNode ? shapeNode->GetAppearance() : nullptr) {
    // A CommonSurfaceShader takes the place of the material, so the textures of the material are
    // looked at only when there is none.
    if (TCommonSurfaceShaderNode* surface = appearance->FindCommonSurfaceShader()) {
      if (HasTexture(surface->FdAmbientTexture) || HasTexture(surface->FdEmissiveTexture) ||
          HasTexture(surface->FdNormalTexture) || HasTexture(surface->FdShininessTexture) ||
          HasTexture(surface->FdSpecularTexture))
        return true;
    } else {
      if (HasTexture(appearance->FdNormalMap)) return true;
      TAbstractMaterialNode* material = appearance->GetMaterial();
      if (auto* oneSided = ObjectAs<TAbstractOneSidedMaterialNode>(material))
        if (HasTexture(oneSided->FdEmissiveTexture) || HasTexture(oneSided->FdNormalTexture)) return true;
      if (auto* m = ObjectAs<TMaterialNode>(material))
        if (HasTexture(m->FdAmbientTexture) || HasTexture(m->FdShininessTexture) ||
            HasTexture(m->FdSpecularTexture) || HasTexture(m->FdOcclusionTexture))
          return true;
      if (auto* m = ObjectAs<TPhysicalMaterialNode>(material))
        if (HasTexture(m->FdMetallicRoughnessTexture) || HasTexture(m->FdOcclusionTexture)) return true;
    }
    if (IsOrHoldsShadowMap(appearance->GetTexture())) return true;
    if (appearance->GetMaterial() && appearance->GetMaterial()->Is<TPhysicalMaterialNode>()) return true;
  }
  if (const TLightInstancesList* lights = state->ActiveLights())
    for (int64_t i = 0; i < lights->Count(); ++i)
      if (lights->Items(i).Node && lights->Items(i).Node->Is<TEnvironmentLightNode>()) return true;
  // Geometry with solid set to false shows both faces and also takes Phong shading. Geometry
  // without such a field leaves the choice to the rules above.
  if (const TSFBool* solid = shape->Geometry(false)->SolidField(); solid && !solid->Value()) return true;
  return phong;
}

// Collects what RenderShape and its helpers need to know about the shape, so the node tree is not
// searched on each draw. The result is stored in the shape and reused while Valid is set and the
// Phong option is unchanged; a change to the nodes must clear Valid to be seen.
const TX3DRendererShape::TRenderDecisions& TGLRenderer::Decide(TX3DRendererShape* shape) {
  TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  if (d.Valid && d.PhongOption == RenderOptions->PhongShading()) return d;
  d = {};
  TX3DGraphTraverseState* state = shape->State(false);
  TAbstractGeometryNode* geometry = shape->Geometry(false);
  d.PhongOption = RenderOptions->PhongShading();
  d.Phong = PhongShadingFor(shape);
  d.Node = shape->Node();
  d.Appearance = d.Node ? d.Node->GetAppearance() : nullptr;
  d.LineProperties = d.Appearance ? d.Appearance->GetLineProperties() : nullptr;
  d.TextureTransform = d.Appearance ? d.Appearance->GetTextureTransform() : nullptr;
  d.MultiTexture = d.Appearance && d.Appearance->GetTexture() && d.Appearance->GetTexture()->Is<TMultiTextureNode>();
  TAbstractGeometryNode* original = shape->OriginalGeometry();
  d.FontTexture = original && original->FontTexture();
  d.Material = state->MaterialInfo();
  d.PhongMaterial = d.Material && d.Material->Is<TPhongMaterialInfo>();
  d.PhysicalMaterial = d.Material && d.Material->Is<TPhysicalMaterialInfo>();
  d.UnlitMaterial = d.Material && d.Material->Is<TUnlitMaterialInfo>();
  d.LitMaterial = d.Material && !d.UnlitMaterial;
  // A purely emissive Phong material looks the same under any light, so it is drawn unlit. With a
  // Color node the colours come from the geometry, and the shape stays lit.
  if (d.LitMaterial && d.PhongMaterial && static_cast<TPhongMaterialInfo*>(d.Material)->PureEmissive()) {
    const TSFNode* color = geometry->ColorNodeField();
    if (!(color && color->Value())) d.LitMaterial = false;
  }
  // The geometry has the last word, since a lit material can still sit on geometry that takes no
  // lighting.
  d.LitMaterial = d.LitMaterial && geometry->Lit(*state);
  d.Generator = GetArraysGenerator(geometry);
  d.Shaders = d.Appearance && d.Appearance->FdShaders->Count() > 0;
  // Fills MainTextureMapping as an output argument as well as returning the texture;
  // RenderGeometry passes that mapping to the shader.
  d.MainTexture = state->MainTextureWithMapping(geometry, d.MainTextureMapping);
  d.Untextured = geometry->Is<TPointSetNode>() || geometry->Is<TIndexedLineSetNode>();
  d.Valid = true;
  return d;
}

// Sets line width and pattern for each shape, also when it has no line properties, because the
// values of the previous shape are still in effect.
void TGLRenderer::ApplyLineProperties(TX3DRendererShape* shape) {
  TLinePropertiesNode* line = shape->Decisions.LineProperties;
  if (line && line->FdApplied->Value()) {
    // The scale factor multiplies the width of the options, with 1 as the lower limit: width 2
    // with factor 3 gives 6, and factor 0 gives 1.
    RenderContext->SetLineWidth(std::max(1.0f, RenderOptions->LineWidth() * line->FdLinewidthScaleFactor->Value()));
    const int32_t type = line->FdLinetype->Value();
    // X3D line types 2 to 5 become patterns 1 to 4; type 1, which is solid, and any other value
    // become 0.
    SetLineType(type >= 2 && type <= 5 ? type - 1 : 0);
  } else {
    RenderContext->SetLineWidth(RenderOptions->LineWidth());
    SetLineType(0);
  }
}

// Sends the material to the fixed-function pipeline: a full GL material when lit, or a single
// current colour when not. It does nothing in render modes other than 0.
void TGLRenderer::ApplyFixedFunctionMaterial(TMaterialInfo* info, bool lighting, TAbstractGeometryNode* geometry) {
  if (!FixedFunction() || RenderOptions->Mode != 0) return;
  auto* phong = ObjectAs<TPhongMaterialInfo>(info);
  auto* physical = ObjectAs<TPhysicalMaterialInfo>(info);
  if (lighting && (phong || physical)) {
    TMaterialState m;
    m.Known = true;
    const float opacity = info->Opacity();
    if (phong) {
      m.Ambient = TVector4(phong->AmbientColor(), opacity);
      m.Diffuse = TVector4(phong->DiffuseColor(), opacity);
      m.Specular = TVector4(phong->SpecularColor(), opacity);
      m.Emission = TVector4(phong->EmissiveColor(), opacity);
      m.Shininess = phong->ShininessExp();
    } else {
      // Fixed-function lighting has no physical model, so a physical material is approximated by
      // its main colour as plain diffuse, with no ambient, specular or emission.
      m.Ambient = TVector4(0, 0, 0, opacity);
      m.Diffuse = TVector4(physical->MainColor(), opacity);
      m.Specular = m.Emission = TVector4(0, 0, 0, opacity);
      m.Shininess = 0;
    }
    // Neighbouring shapes often share a material, so the five GL calls are skipped when each value
    // equals the last one sent. Known guards against comparing with values from before
    // RenderBegin.
    const bool same = FMaterialState.Known && TVector4::PerfectlyEquals(m.Ambient, FMaterialState.Ambient) &&
                      TVector4::PerfectlyEquals(m.Diffuse, FMaterialState.Diffuse) &&
                      TVector4::PerfectlyEquals(m.Specular, FMaterialState.Specular) &&
                      TVector4::PerfectlyEquals(m.Emission, FMaterialState.Emission) &&
                      m.Shininess == FMaterialState.Shininess;
    if (same) return;
    FMaterialState = m;
    GLMaterial(GL_FRONT_AND_BACK, GL_AMBIENT, m.Ambient);
    GLMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE, m.Diffuse);
    GLMaterial(GL_FRONT_AND_BACK, GL_SPECULAR, m.Specular);
    GLMaterial(GL_FRONT_AND_BACK, GL_EMISSION, m.Emission);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.Shininess);
    return;
  }
  if (lighting) return;
  // A shape without a material is drawn in opaque white.
  if (!info) {
    SetFixedFunctionColor(TVector4(1, 1, 1, 1));
  } else if (phong && phong->PureEmissive() && !(geometry->ColorNodeField() && geometry->ColorNodeField()->Value())) {
    SetFixedFunctionColor(TVector4(phong->EmissiveColor(), info->Opacity()));
  } else {
    // With the material's opacity: a transparent material blends as on the shader pipeline.
    SetFixedFunctionColor(TVector4(info->MainColor(), info->Opacity()));
  }
}

// Decides whether the shape is lit and reports it through the reference; RenderShape uses the
// answer to choose whether to add lights, and PrepareArrays passes it to the mesh renderer.
// Lighting must be enabled in the shader before RenderShape adds the lights.
void TGLRenderer::ApplyMaterial(TX3DRendererShape* shape, bool& lighting) {
  const TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  lighting = d.LitMaterial && RenderOptions->Lighting() && RenderOptions->Mode == 0;
  SetFixedFunctionLighting(lighting);
  if (lighting) FShader->EnableLighting();
  FShader->Material = d.Material;
  ApplyFixedFunctionMaterial(d.Material, lighting, shape->Geometry(false));
}

void TGLRenderer::ApplyFog(TX3DRendererShape* shape) {
  // The fog is recomputed and sent to GL when the node differs from that of the previous shape.
  // The comparison is by pointer, so an edit to the same node between two shapes of one frame goes
  // unnoticed until the next RenderBegin.
  if (shape->Fog != FFogNode) {
    FFogNode = shape->Fog;
    FFog = ComputeFog(FFogNode, RenderOptions->Mode);
    if (FixedFunction()) {
      if (FFog.VolumetricUnsupported)
        LogWarning(Category, "Volumetric fog not supported, your graphic card (OpenGL) doesn't support EXT_fog_coord");
      if (FFog.Enabled) {
        // Volumetric fog takes its distance from the per-vertex fog coordinate, other fog from the
        // fragment depth. The source is set back explicitly because an earlier shape may have used
        // the coordinate.
        if (FFog.Volumetric) glFogi(GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
        else if (GLFeatures->EXT_fog_coord || GLFeatures->Version_1_4)
          glFogi(GL_FOG_COORDINATE_SOURCE, GL_FRAGMENT_DEPTH);
        GLFogColor(GL_FOG_COLOR, TVector4(FFog.Color, 1));
        if (FFog.Type == TFogType::ftLinear) {
          glFogi(GL_FOG_MODE, GL_LINEAR);
          glFogf(GL_FOG_START, 0);
          glFogf(GL_FOG_END, FFog.LinearEnd);
        } else {
          glFogi(GL_FOG_MODE, GL_EXP);
          glFogf(GL_FOG_DENSITY, FFog.ExpDensity);
        }
        glHint(GL_FOG_HINT, GL_NICEST);
        glEnable(GL_FOG);
      } else {
        glDisable(GL_FOG);
      }
    }
  }
  // Outside the comparison above, because RenderShape clears the shader for each shape and the fog
  // has to be added again.
  if (FFog.Enabled)
    FShader->EnableFog(FFog.Type, FFog.Volumetric ? TFogCoordinateSource::fcFogCoordinate : TFogCoordinateSource::fcDepth,
                       FFog.Color, FFog.LinearEnd, FFog.ExpDensity);
}

void TGLRenderer::ApplyTextureTransform(TX3DRendererShape* shape) {
  // PopTextureTransform pops what these two record, so they are reset before the first push for
  // this shape.
  FTextureTransformUnitsUsed = 0;
  FTextureTransformUnitsUsedMore.clear();
  const TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  // A font texture occupies unit 0, as BindTextures binds it first, and the appearance's own
  // textures and transforms then start at unit 1.
  FFirstTextureUnit = d.FontTexture ? 1 : 0;
  TAbstractTextureTransformNode* transform = d.TextureTransform;
  const bool fixedFunction = FixedFunction();
  if (fixedFunction) glMatrixMode(GL_TEXTURE);
  auto apply = [&](int32_t unit, const TMatrix4& matrix) {
    if (fixedFunction) {
      ActivateTextureUnit(unit);
      glPushMatrix();
      GLMultMatrix(matrix);
    }
    FShader->EnableTextureTransform(unit, matrix);
  };
  const int32_t maxUnits = GLFeatures ? GLFeatures->MaxTextureUnits() : 1;
  if (auto* multi = ObjectAs<TMultiTextureTransformNode>(transform)) {
    const TX3DNodeList& items = multi->FdTextureTransform->ItemsList();
    // With a font texture one unit fewer is left for the transforms: at 8 units, items 0 to 6 go
    // to units 1 to 7.
    for (int64_t i = 0; i < items.Count() && i < maxUnits - FFirstTextureUnit; ++i) {
      TX3DNode* item = items[i];
      if (item && item->Is<TMultiTextureTransformNode>()) {
        LogWarning(Category,
                   "MultiTextureTransform.textureTransform list cannot contain another MultiTextureTransform instance");
        continue;
      }
      apply(FFirstTextureUnit + static_cast<int32_t>(i), TextureTransformMatrix(item));
      ++FTextureTransformUnitsUsed;
    }
  } else if (transform) {
    // A single transform does not apply to a MultiTexture, which takes its transforms from a
    // MultiTextureTransform; no matrix is pushed then and the count stays 0.
    if (!d.MultiTexture) {
      apply(FFirstTextureUnit, TextureTransformMatrix(transform));
      ++FTextureTransformUnitsUsed;
    }
  } else {
    // Without a transform node the matrix comes from the VRML 1.0 state.
    apply(FFirstTextureUnit, shape->State(false)->VRML1TextureMatrix);
    ++FTextureTransformUnitsUsed;
  }
  if (fixedFunction) glMatrixMode(GL_MODELVIEW);
}

// Undoes the pushes of ApplyTextureTransform using the recorded counts, then restores the
// modelview mode and unit 0. RenderShape calls it on success and after an exception alike, since
// the texture matrix stacks are shallow.
void TGLRenderer::PopTextureTransform() {
  if (!FixedFunction()) return;
  if (FTextureTransformUnitsUsed == 0 && FTextureTransformUnitsUsedMore.empty()) return;
  glMatrixMode(GL_TEXTURE);
  for (int32_t i = 0; i < FTextureTransformUnitsUsed; ++i) {
    ActivateTextureUnit(FFirstTextureUnit + i);
    glPopMatrix();
  }
  for (int32_t unit : FTextureTransformUnitsUsedMore) {
    ActivateTextureUnit(unit);
    glPopMatrix();
  }
  glMatrixMode(GL_MODELVIEW);
  ActivateTextureUnit(0);
}

// Enables the appearance's custom shader in FShader and returns how many texture units its
// coordinates must cover, so the call matters even when the count is 0. A result of 0 sends
// RenderGeometry to the standard textures.
int32_t TGLRenderer::CustomShaderTextureCount(TX3DRendererShape* shape) {
  TAppearanceNode* appearance = shape->Decisions.Appearance;
  if (!shape->Decisions.Shaders) return 0;
  TX3DNode* shaderNode = nullptr;
  if (!FShader->EnableCustomShaderCode(appearance->FdShaders, shaderNode) || !shaderNode) return 0;
  int32_t bound = 0;
  for (int64_t i = 0; i < shaderNode->FieldsCount(); ++i) {
    TX3DField* field = shaderNode->Fields(i);
    auto countTexture = [&](TX3DNode* node) {
      // A MultiTexture counts once per item: a shader with a MultiTexture of three and one image
      // texture gives 4.
      if (auto* multi = dynamic_cast<TMultiTextureNode*>(node)) bound += static_cast<int32_t>(multi->FdTexture->Count());
      else if (node && node->Is<TAbstractTextureNode>()) ++bound;
    };
    if (auto* sf = dynamic_cast<TSFNode*>(field)) countTexture(sf->Value());
    else if (auto* mf = dynamic_cast<TMFNode*>(field); mf && mf != appearance->FdShaders)
      for (TX3DNode* node : mf->ItemsList()) countTexture(node);
  }
  TAbstractGeometryNode* geometry = shape->Geometry(false);
  if (geometry->FontTexture()) ++bound;
  if (bound == 0) return 0;
  int32_t defined = 0;
  TX3DNode* texCoord = nullptr;
  if (geometry->InternalTexCoord(*shape->State(false), texCoord) && texCoord) {
    if (auto* multi = dynamic_cast<TMultiTextureCoordinateNode*>(texCoord))
      defined = static_cast<int32_t>(multi->FdTexCoord->Count());
    else
      defined = 1;
  }
  // Geometry may supply more coordinate sets than there are textures, and the custom code may read
  // them, so the larger number wins: three sets with two textures give 3.
  if (defined > bound) {
    LogLine("TexCoord", Format("Texture coords defined in VRML/X3D for %d texture units, using them all, even though "
                               "we bound only %d texture units. Reason: GLSL shaders may use them",
                               defined, bound));
    return defined;
  }
  return bound;
}

// Draws one shape between RenderBegin and RenderEnd. On entry shape->ModelView must hold the
// matrix of the scene; it is multiplied in place by the shape's own transformation, so the caller
// has to set it again before another call. The shader is cleared first because each later step
// adds to it.
void TGLRenderer::RenderShape(TX3DRendererShape* shape) {
  const bool fixedFunction = FixedFunction();
  TX3DGraphTraverseState* state = shape->State(false);
  // 1 .. 3: the shader for this shape.
  const TX3DRendererShape::TRenderDecisions& decisions = Decide(shape);
  FShader->Clear();
  FShader->RenderingCamera = FRenderingCamera;
  const bool phong = decisions.Phong;
  FShader->Initialize(phong);
  if (phong) FShader->NeedsShaderPipeline = true;
  FShader->ShapeBoundingBoxCallback = MakeMethod(static_cast<TShape*>(shape), &TShape::LocalBoundingBox);
  FShader->ShadowSampling = RenderOptions->ShadowSampling();
  // 4 .. 7.
  ApplyLineProperties(shape);
  bool lighting = false;
  ApplyMaterial(shape, lighting);
  // Taken before the shape's transformation is multiplied in below, so the shader gets the matrix
  // of the scene here.
  FShader->SceneModelView = shape->ModelView;
  if (lighting && FLightsRenderer)
    FLightsRenderer->Render(FBaseLights, RenderOptions->SceneLights() ? state->ActiveLights() : nullptr, *FShader);
  ApplyFog(shape);
  // 8, 9: texture transforms, clip planes, the shape's transformation.
  ApplyTextureTransform(shape);
  int32_t clipPlanes = 0;
  if (const TClipPlaneList* planes = state->ActiveClipPlanes()) {
    const int32_t maxPlanes = GLFeatures ? GLFeatures->MaxClipPlanes : 0;
    for (int64_t i = 0; i < planes->Count() && clipPlanes < maxPlanes; ++i) {
      const TClipPlane& entry = planes->Items(i);
      // Disabled planes are skipped without using up an index: of the planes on, off, on, the two
      // enabled ones become 0 and 1. The cleanup loops rely on this gapless numbering.
      if (!entry.Node || !entry.Node->FdEnabled->Value()) continue;
      // The plane equation is brought from the coordinates of its node through the transform
      // stored with the entry.
      FShader->EnableClipPlane(clipPlanes, TransformPlane(entry.Node->FdPlane->Value(), entry.PlaneTransform));
      ++clipPlanes;
    }
  }
  if (fixedFunction) {
    glPushMatrix();
    GLMultMatrix(state->ModelTransform.Transform);
  }
  shape->ModelView = shape->ModelView * state->ModelTransform.Transform;
  // 10 .. 13.
  try {
    RenderGeometry(shape, lighting);
  } catch (...) {
    // The same cleanup as on the normal path. Without it an exception from one shape would leave
    // matrices on the stacks and shift everything drawn afterwards.
    if (fixedFunction) glPopMatrix();
    for (int32_t i = 0; i < clipPlanes; ++i) FShader->DisableClipPlane(i);
    PopTextureTransform();
    throw;
  }
  // 14.
  if (fixedFunction) glPopMatrix();
  for (int32_t i = 0; i < clipPlanes; ++i) FShader->DisableClipPlane(i);
  PopTextureTransform();
}

// Binds the textures before the arrays are prepared, because the number of coordinate sets and the
// use of bump mapping decide which vertex attributes are generated.
void TGLRenderer::RenderGeometry(TX3DRendererShape* shape, bool lighting) {
  // Both flags describe this draw, so values from an earlier draw are cleared; BindNormalMap sets
  // BumpMappingUsed again if it succeeds.
  shape->BumpMappingAllowed = false;
  shape->BumpMappingUsed = false;
  const TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  const TArraysGeneratorClass* generatorClass = d.Generator;
  if (!generatorClass) {
    // Warns once per shape rather than in each frame.
    if (!shape->NoGeneratorWarned) {
      shape->NoGeneratorWarned = true;
      LogWarning(Category, Format("Rendering of node kind \"%s\" not implemented", shape->DescriptiveName()));
    }
    return;
  }
  TShaderCoordinateRenderer meshRenderer(this, shape);
  shape->BumpMappingAllowed = generatorClass->SupportsBumpMapping;

  // 11, 12: textures.
  const int32_t shaderTextures = CustomShaderTextureCount(shape);
  BoundTextureUnits = 0;
  TexCoordsNeeded = 0;
  // Mode 1 fills shapes with one colour, so no texture is bound.
  if (RenderOptions->Mode != 1) {
    FShader->MainTextureMapping = d.MainTextureMapping;
    if (shaderTextures != 0) {
      // Custom shader textures replace the standard ones. TexCoordsNeeded stays 0 here, and
      // PrepareArrays uses the larger of the two counts, so coordinates are still generated for
      // these units.
      BoundTextureUnits = static_cast<uint32_t>(shaderTextures);
    } else if (RenderOptions->Textures() && !d.Untextured) {
      BindTextures(shape);
      const bool alphaTest = shape->CachedAlphaChannel() == TAutoAlphaChannel::acTest;
      SetFixedFunctionAlphaTest(alphaTest);
      if (alphaTest) {
        const float cutoff = d.Appearance ? d.Appearance->GetAlphaCutoff() : 0.5f;
        SetFixedFunctionAlphaCutoff(cutoff);
        FShader->EnableAlphaTest(cutoff);
      }
    }
    // The binding steps leave the last unit active; unit 0 is restored for the code that follows.
    if (BoundTextureUnits > 0 && MultiTexturing()) glActiveTexture(GL_TEXTURE0);
  }
  // 13.
  PrepareArrays(shape, *generatorClass, meshRenderer, lighting);
  if (FixedFunction() && RenderOptions->Mode != 1)
    for (uint32_t unit = 0; unit < BoundTextureUnits; ++unit) {
      ActivateTextureUnit(static_cast<int32_t>(unit));
      glDisable(GL_TEXTURE_2D);
    }
}

// Assigns units in a fixed order: font texture, main texture, extra shadow maps, normal map,
// surface textures. The font texture has to come first to match the unit offset in
// ApplyTextureTransform.
void TGLRenderer::BindTextures(TX3DRendererShape* shape) {
  const TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  const int32_t maxUnits = GLFeatures ? GLFeatures->MaxTextureUnits() : 1;
  int32_t unit = static_cast<int32_t>(BoundTextureUnits);
  const auto enableAll = [&](TX3DNode* node) {
    // A texture with no renderer in TextureNodes is skipped and takes no unit. EnableAll moves
    // `unit` forward by reference.
    if (TGLTextureNode* renderer = node ? TextureNodes->FindTexture(node) : nullptr)
      renderer->EnableAll(maxUnits, unit, *FShader);
  };
  if (TAbstractGeometryNode* original = shape->OriginalGeometry()) enableAll(original->FontTexture());
  enableAll(d.MainTexture);
  BoundTextureUnits = static_cast<uint32_t>(unit);
  // Recorded before the shadow maps are added, so they take units without asking the geometry for
  // coordinate sets.
  TexCoordsNeeded = BoundTextureUnits;
  // Shadow maps that are not the main texture still scale their lights.
  TX3DNode* texture = d.Appearance ? d.Appearance->GetTexture() : nullptr;
  if (texture && texture != d.MainTexture) {
    const auto shadowMap = [](TX3DNode* node) {
      auto* map = ObjectAs<TGeneratedShadowMapNode>(node);
      // A map with compareMode "NONE" gives plain depth values and no shadow test, so it is not
      // counted as a shadow here.
      return map && map->FdCompareMode->Value() != "NONE";
    };
    if (shadowMap(texture)) {
      enableAll(texture);
    } else if (auto* multi = ObjectAs<TMultiTextureNode>(texture)) {
      for (TX3DNode* item : multi->FdTexture->ItemsList())
        if (shadowMap(item)) enableAll(item);
    }
    BoundTextureUnits = static_cast<uint32_t>(unit);
  }
  BindNormalMap(shape);
  BindSurfaceTextures(shape);
}

namespace {

// The plug code of a surface texture multiplying a vec3 parameter by the channels `mask`.
std::string ColorPlug(const char* name, const std::string& mask) {
  // The sampled colour is converted to linear space before it multiplies the parameter. The names
  // in braces stay in the text as placeholders, and the mask is pasted in as a GLSL swizzle such
  // as rgb.
  return std::string("void PLUG_material_") + name + "(inout vec3 parameter)\r\n{\r\n" +
         "  parameter *= ostrel_texture_color_to_linear(texture2D({uniform_texture_name}, {coord_name}.st)." + mask +
         ");\r\n}\r\n";
}

std::string ShininessPlug(const std::string& mask) {
  // Shininess is a plain number and not a colour, so the sample is used without conversion to
  // linear space.
  return "void PLUG_material_shininess(inout float parameter)\r\n{\r\n"
         "  parameter *= texture2D({uniform_texture_name}, {coord_name}.st)." +
         mask + ";\r\n}\r\n";
}

// The swizzle bg puts blue into x and green into y, so metallic comes from the blue channel and
// roughness from the green one, as in glTF.
const char* const MetallicRoughnessPlug =
    "void PLUG_material_metallic_roughness(inout float metallic, inout float roughness)\r\n{\r\n"
    "  vec2 sample = texture2D({uniform_texture_name}, {coord_name}.st).bg;\r\n"
    "  metallic *= sample.x;\r\n  roughness *= sample.y;\r\n}\r\n";

const char* const OcclusionPlug =
    "uniform float ostrel_MaterialOcclusionStrength;\r\n"
    "void PLUG_material_occlusion(inout vec4 color)\r\n{\r\n"
    "  float occlusion = texture2D({uniform_texture_name}, {coord_name}.st).r;\r\n"
    "  color.rgb = mix(color.rgb, color.rgb * occlusion, ostrel_MaterialOcclusionStrength);\r\n}\r\n";

// The coordinate index that `mapping` selects in `geometry` (-1 none).
int32_t MappingIndex(TAbstractGeometryNode* geometry, const TSFString* mapping) {
  // -1 covers null geometry, a null field and a mapping that is not found; the binding methods
  // later turn it into coordinate set 0.
  int32_t index = -1;
  if (geometry && mapping && !geometry->FindTexCoordForMapping(mapping->Value(), index, false)) index = -1;
  return index;
}

}  // namespace

// Picks the normal map from a CommonSurfaceShader, else from the material, else from the
// appearance, and binds it to the next free unit. The first source wins even if empty: a
// CommonSurfaceShader without a normal texture means no bump mapping, whatever the material holds.
void TGLRenderer::BindNormalMap(TX3DRendererShape* shape) {
  const TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  if (!d.Node || !d.Appearance) return;
  TAbstractGeometryNode* geometry = shape->Geometry(false);
  TX3DNode* texture = nullptr;
  int32_t coordinatesId = 0;
  float parallaxHeight = 0;
  if (TCommonSurfaceShaderNode* surface = d.Appearance->FindCommonSurfaceShader()) {
    texture = surface->FdNormalTexture->Value();
    coordinatesId = surface->FdNormalTextureCoordinatesId->Value();
    parallaxHeight = surface->FdNormalTextureParallaxHeight->Value();
  } else if (auto* oneSided = dynamic_cast<TAbstractOneSidedMaterialNode*>(d.Appearance->GetMaterial());
             oneSided && oneSided->FdNormalTexture->Value()) {
    texture = oneSided->FdNormalTexture->Value();
    // The material has no height setting here, so parallaxHeight stays 0 for this source.
    coordinatesId = MappingIndex(geometry, oneSided->FdNormalTextureMapping);
  } else {
    texture = d.Appearance->FdNormalMap->Value();
    parallaxHeight = d.Appearance->FdHeightMapScale->Value();
  }
  // Bump mapping is evaluated in shaders and needs a further texture unit, so it is ruled out when
  // either is unavailable or textures are switched off.
  const bool bumpMappingPossible = RenderOptions->Textures() && RenderOptions->Mode == 0 && MultiTexturing() &&
                                   GLFeatures && GLFeatures->ShadersSupport != TGLSupport::gsNone;
  const TBumpMapping mode = bumpMappingPossible ? RenderOptions->BumpMapping() : TBumpMapping::bmNone;
  const int32_t maxUnits = GLFeatures ? GLFeatures->MaxTextureUnits() : 0;
  if (!texture || !shape->BumpMappingAllowed || mode == TBumpMapping::bmNone ||
      static_cast<int32_t>(BoundTextureUnits) >= maxUnits)
    return;
  auto* renderer = dynamic_cast<TGL2DTextureNode*>(TextureNodes->FindTexture(texture));
  const uint32_t name = renderer ? renderer->GLName() : 0;
  // Name 0 means there is no GL texture to sample. Leaving before BumpMappingUsed is set keeps the
  // generator from producing data for bump mapping.
  if (name == 0) return;
  coordinatesId = std::max(coordinatesId, 0);
  shape->BumpMappingUsed = true;
  shape->BumpMappingTextureCoordinatesId = coordinatesId;
  const auto unit = static_cast<int32_t>(BoundTextureUnits);
  ActivateTextureUnit(unit);
  glBindTexture(GL_TEXTURE_2D, name);
  auto* textureNode = static_cast<TAbstractTextureNode*>(texture);
  FShader->EnableBumpMapping(mode, unit, coordinatesId, textureNode->AlphaChannelFinal() != TAlphaChannel::acNone,
                             parallaxHeight);
  ++BoundTextureUnits;
  // Indices start at 0, so index 2 needs three coordinate sets. The maximum keeps a larger need
  // found earlier.
  TexCoordsNeeded = std::max(TexCoordsNeeded, static_cast<uint32_t>(coordinatesId + 1));
}

// Binds one surface texture to the next free unit and adds its plug code to the shader. With no
// texture, no free unit or no 2D GL texture it changes nothing, and callers can tell by
// BoundTextureUnits staying the same.
void TGLRenderer::BindSurfaceTexture(TSurfaceTexture kind, TX3DNode* texture, int32_t coordinatesId,
                                     const char* uniformName, const std::string& plugCode) {
  const int32_t maxUnits = GLFeatures ? GLFeatures->MaxTextureUnits() : 0;
  if (!texture || static_cast<int32_t>(BoundTextureUnits) >= maxUnits) return;
  auto* renderer = dynamic_cast<TGL2DTextureNode*>(TextureNodes->FindTexture(texture));
  const uint32_t name = renderer ? renderer->GLName() : 0;
  if (name == 0) return;
  coordinatesId = std::max(coordinatesId, 0);
  const auto unit = static_cast<int32_t>(BoundTextureUnits);
  ActivateTextureUnit(unit);
  glBindTexture(GL_TEXTURE_2D, name);
  FShader->EnableSurfaceTexture(kind, unit, coordinatesId, uniformName, plugCode);
  ++BoundTextureUnits;
  TexCoordsNeeded = std::max(TexCoordsNeeded, static_cast<uint32_t>(coordinatesId + 1));
}

// Binds the emissive, ambient, specular, shininess, metallic-roughness and occlusion textures that
// the surface description offers. For the diffuse or base texture it reserves coordinate sets
// without taking a unit.
void TGLRenderer::BindSurfaceTextures(TX3DRendererShape* shape) {
  const TX3DRendererShape::TRenderDecisions& d = shape->Decisions;
  if (!d.Node || !d.Appearance) return;
  TAbstractGeometryNode* geometry = shape->Geometry(false);
  const auto needCoordinates = [this](int32_t index) {
    // An index of -1 counts as set 0, so at least one coordinate set is requested.
    TexCoordsNeeded = std::max(TexCoordsNeeded, static_cast<uint32_t>(std::max(index, 0) + 1));
  };
  // Binds the occlusion texture; its strength becomes a uniform when it was bound.
  const auto occlusion = [&](TX3DNode* texture, int32_t index, float strength) {
    // The count is compared afterwards to learn whether the texture was bound, because the
    // strength uniform is declared in the plug code and exists only together with it.
    const uint32_t before = BoundTextureUnits;
    BindSurfaceTexture(TSurfaceTexture::stOcclusion, texture, index, "ostrel_SurfaceTexture_occlusion", OcclusionPlug);
    if (BoundTextureUnits != before) FShader->AddDynamicUniformSingle("ostrel_MaterialOcclusionStrength", "", strength);
  };
  using K = TSurfaceTexture;
  if (TCommonSurfaceShaderNode* s = d.Appearance->FindCommonSurfaceShader()) {
    BindSurfaceTexture(K::stEmissive, s->FdEmissiveTexture->Value(), s->FdEmissiveTextureCoordinatesId->Value(),
                       "ostrel_SurfaceTexture_emissive", ColorPlug("emissive", s->FdEmissiveTextureChannelMask->Value()));
    BindSurfaceTexture(K::stAmbient, s->FdAmbientTexture->Value(), s->FdAmbientTextureCoordinatesId->Value(),
                       "ostrel_SurfaceTexture_ambient", ColorPlug("ambient", s->FdAmbientTextureChannelMask->Value()));
    BindSurfaceTexture(K::stSpecular, s->FdSpecularTexture->Value(), s->FdSpecularTextureCoordinatesId->Value(),
                       "ostrel_SurfaceTexture_specular",
                       ColorPlug("specular", s->FdSpecularTextureChannelMask->Value()));
    BindSurfaceTexture(K::stShininess, s->FdShininessTexture->Value(), s->FdShininessTextureCoordinatesId->Value(),
                       "ostrel_SurfaceTexture_shininess", ShininessPlug(s->FdShininessTextureChannelMask->Value()));
    if (s->FdDiffuseTexture->Value()) needCoordinates(s->FdDiffuseTextureCoordinatesId->Value());
    if (s->FdMultiDiffuseAlphaTexture->Value()) needCoordinates(s->FdDiffuseTextureCoordinatesId->Value());
    // The CommonSurfaceShader replaces the material, so the textures of the material are not bound
    // as well.
    return;
  }
  TAbstractMaterialNode* material = d.Appearance->GetMaterial();
  if (auto* m = ObjectAs<TMaterialNode>(material)) {
    BindSurfaceTexture(K::stEmissive, m->FdEmissiveTexture->Value(), MappingIndex(geometry, m->FdEmissiveTextureMapping),
                       "ostrel_SurfaceTexture_emissive", ColorPlug("emissive", "rgb"));
    BindSurfaceTexture(K::stAmbient, m->FdAmbientTexture->Value(), MappingIndex(geometry, m->FdAmbientTextureMapping),
                       "ostrel_SurfaceTexture_ambient", ColorPlug("ambient", "rgb"));
    BindSurfaceTexture(K::stSpecular, m->FdSpecularTexture->Value(), MappingIndex(geometry, m->FdSpecularTextureMapping),
                       "ostrel_SurfaceTexture_specular", ColorPlug("specular", "rgb"));
    BindSurfaceTexture(K::stShininess, m->FdShininessTexture->Value(),
                       MappingIndex(geometry, m->FdShininessTextureMapping), "ostrel_SurfaceTexture_shininess",
                       ShininessPlug("a"));
    occlusion(m->FdOcclusionTexture->Value(), MappingIndex(geometry, m->FdOcclusionTextureMapping),
              m->FdOcclusionStrength->Value());
    if (m->FdDiffuseTexture->Value()) needCoordinates(MappingIndex(geometry, m->FdDiffuseTextureMapping));
  } else if (auto* m = ObjectAs<TPhysicalMaterialNode>(material)) {
    BindSurfaceTexture(K::stEmissive, m->FdEmissiveTexture->Value(), MappingIndex(geometry, m->FdEmissiveTextureMapping),
                       "ostrel_SurfaceTexture_emissive", ColorPlug("emissive", "rgb"));
    BindSurfaceTexture(K::stMetallicRoughness, m->FdMetallicRoughnessTexture->Value(),
                       MappingIndex(geometry, m->FdMetallicRoughnessTextureMapping),
                       "ostrel_SurfaceTexture_metallic_roughness", MetallicRoughnessPlug);
    occlusion(m->FdOcclusionTexture->Value(), MappingIndex(geometry, m->FdOcclusionTextureMapping),
              m->FdOcclusionStrength->Value());
    if (m->FdBaseTexture->Value()) needCoordinates(MappingIndex(geometry, m->FdBaseTextureMapping));
  } else if (auto* m = ObjectAs<TUnlitMaterialNode>(material)) {
    if (m->FdEmissiveTexture->Value()) needCoordinates(MappingIndex(geometry, m->FdEmissiveTextureMapping));
  }
}

// Makes sure the shape has current arrays, uploads them when they were regenerated and runs the
// mesh renderer. Must come after texture binding, whose results decide the attributes to generate.
void TGLRenderer::PrepareArrays(TX3DRendererShape* shape, const TArraysGeneratorClass& generatorClass,
                                TShaderCoordinateRenderer& meshRenderer, bool lighting) {
  if (PrepareMode == 2) return;
  // The reference to outdated arrays is given up first, so that the step below asks the cache for
  // an entry matching the new geometry. Other shapes holding the old entry keep it.
  if (shape->CacheGeometryStale) {
    shape->CacheGeometryStale = false;
    if (shape->Cache) Cache->Shape_DecReference(shape, shape->Cache);
  }
  if (!shape->Cache) shape->Cache = Cache->Shape_IncReference(shape, this);
  TShapeCache* cache = shape->Cache;
  // The order of the tests matters: the fast coordinate update is tried when arrays exist and some
  // buffers await reloading, and a full regeneration follows only if that update fails.
  const bool regenerate = !cache->Arrays || (!cache->VboToReload.Empty() && !cache->FastUpdateCoordinates(shape));
  if (regenerate) {
    // Generation failed before for this geometry, so it is not tried, and not reported, again in
    // each frame.
    if (shape->ArraysFailed) return;
    cache->Arrays.reset();
    try {
      std::unique_ptr<TArraysGenerator> generator = generatorClass.Create(shape, false);
      // The larger count covers both cases: surface textures that read a high coordinate index,
      // and custom shader textures, which are counted in BoundTextureUnits alone.
      generator->TexCoordsNeeded = std::max(TexCoordsNeeded, BoundTextureUnits);
      generator->FogVolumetric = cache->FogVolumetric;
      generator->FogVolumetricDirection = cache->FogVolumetricDirection;
      generator->FogVolumetricVisibilityStart = cache->FogVolumetricVisibilityStart;
      generator->BumpMappingUsed = shape->BumpMappingUsed;
      generator->BumpMappingTexCoordUnit = shape->BumpMappingTextureCoordinatesId;
      cache->Arrays = generator->GenerateArrays();
    } catch (const EInternalError&) {
      // Internal errors are passed on and not treated as bad content. This handler has to stand
      // before the general one, which would otherwise log them and skip the shape.
      throw;
    } catch (const Exception& e) {
      // Bad content of this shape: it draws nothing (until its geometry changes), the frame
      // goes on.
      cache->Arrays.reset();
      shape->ArraysFailed = true;
      LogWarning(Category, Format("Shape \"%s\" cannot be rendered: %s", shape->DescriptiveName(), e.Message()));
      return;
    }
    // Reached after regeneration only; a successful fast update skips it.
    cache->LoadArraysToVbo(shape->DynamicGeometry());
  }
  // The mesh renderer borrows the arrays and the shader. The cache entry and this renderer keep
  // ownership, so both must outlive the Render call below.
  meshRenderer.Arrays = cache->Arrays.get();
  if (TShapeCache::VboAvailable()) {
    meshRenderer.CoordinateBuffer = cache->Vbo[0];
    meshRenderer.AttributeBuffer = cache->Vbo[1];
    meshRenderer.IndexBuffer = cache->Vbo[2];
  }
  meshRenderer.Shader = FShader.get();
  meshRenderer.FirstCustomTextureUnit = TexCoordsNeeded;
  meshRenderer.Lighting = lighting;
  // A nonzero PrepareMode that gets this far runs the same steps but tells the mesh renderer to
  // prepare without drawing; mode 2 already returned at the top.
  meshRenderer.PrepareOnly = PrepareMode != 0;
  meshRenderer.Render();
}

}  // namespace ostrel
