/*
 * Draws one shape's interleaved arrays with OpenGL, either through a GLSL program or through the
 * fixed-function pipeline. Render is the frame of it: RenderCoordinateBegin prepares state, the
 * array setup points GL at the buffers, Draw issues the primitives and RenderCoordinateEnd undoes
 * the state. The classes form a chain that adds generated texture coordinates, fog, vertex colour
 * and finally the program. Each Begin calls its parent first and each End calls it last, so state
 * unwinds in reverse order. The earlier levels record their needs in Shader, and the last level
 * turns these into ShaderProgram, whose presence decides the path taken in Render.
 */
#include <epoxy/gl.h>

#include "scene/OstrelInternalMeshRenderers.h"

#include <string>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelShader.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DNodesMaterialInfo.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

constexpr const char* Category = "VRML/X3D";

// Null GLFeatures counts as no fixed function and no multitexturing. Code that tests
// FixedFunction() first may therefore read other GLFeatures fields in the same condition.
bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }
bool MultiTexturing() { return GLFeatures && GLFeatures->MultiTexturing; }

// GL takes buffer offsets through pointer parameters. While a buffer is bound, the number made
// here is read as a byte offset into that buffer.
uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

GLenum PrimitiveMode(TGeometryPrimitiveKind primitive) {
  switch (primitive) {
    case pkTriangles: return GL_TRIANGLES;
    case pkQuads: return GL_QUADS;
    case pkTriangleFan: return GL_TRIANGLE_FAN;
    case pkTriangleStrip: return GL_TRIANGLE_STRIP;
    case pkLineStrip: return GL_LINE_STRIP;
    case pkPoints: return GL_POINTS;
  }
  return GL_TRIANGLES;
}

// The names of the standard uniforms, made once.
const std::string ModelViewMatrixName = "ostrel_ModelViewMatrix";
const std::string ProjectionMatrixName = "ostrel_ProjectionMatrix";
const std::string NormalMatrixName = "ostrel_NormalMatrix";
const std::string MaterialEmissiveAlphaName = "ostrel_MaterialEmissiveAlpha";
const std::string MaterialDiffuseAlphaName = "ostrel_MaterialDiffuseAlpha";
const std::string MaterialShininessName = "ostrel_MaterialShininess";
const std::string MaterialAmbientName = "ostrel_MaterialAmbient";
const std::string MaterialSpecularName = "ostrel_MaterialSpecular";
const std::string MaterialEmissiveName = "ostrel_MaterialEmissive";
const std::string GlobalAmbientName = "ostrel_GlobalAmbient";
const std::string UnlitColorName = "ostrel_UnlitColor";
const std::string MaterialBaseAlphaName = "ostrel_MaterialBaseAlpha";
const std::string MaterialMetallicName = "ostrel_MaterialMetallic";
const std::string MaterialRoughnessName = "ostrel_MaterialRoughness";

// A uniform of the program, a missing one ignored (the values of shape programs are cached:
// only changes are sent).
const TGLSLUniform& Uniform(TGLSLProgram& program, const std::string& name) {
  return program.Uniform(name, TUniformMissing::umIgnore);
}
void SetMaterialUniform(TGLSLProgram& program, const std::string& name, const TVector4& value) {
  Uniform(program, name).SetValueVec4(value);
}
void SetMaterialUniform(TGLSLProgram& program, const std::string& name, const TVector3& value) {
  Uniform(program, name).SetValueVec3(value);
}
void SetMaterialUniform(TGLSLProgram& program, const std::string& name, float value) {
  Uniform(program, name).SetValueFloat(value);
}

}  // namespace

TMeshRenderer::TMeshRenderer(TGLRenderer* renderer, TX3DRendererShape* shape)
    : Renderer(renderer),
      Shape(shape),
      Geometry(shape->Geometry(false)),
      State(shape->State(false)),
      RenderOptions(renderer->RenderOptions) {}

// ---------------------------------------------------------------------------------------------
// Base: arrays and drawing

void TBaseCoordinateRenderer::RenderCoordinateBegin() {
  RenderContext->SetCullFace(Arrays->CullBackFaces);
  RenderContext->SetFrontFaceCcw(Arrays->FrontFaceCounterClockwise);
  if (RenderOptions->Mode == 0) Renderer->SetSmoothShading(!Arrays->FlatShading);
}

void TBaseCoordinateRenderer::RenderCoordinateEnd() {}

// The base Begin leaves ShaderProgram alone; TShaderCoordinateRenderer's override sets it, so it
// may be tested only after Begin has run. With PrepareOnly or with empty arrays, Begin and End
// still run as a pair, which gets the shape's program chosen or built without drawing anything.
void TBaseCoordinateRenderer::Render() {
  RenderCoordinateBegin();
  if (!PrepareOnly && Arrays->Count() > 0) {
    if (ShaderProgram) {
      SetupShaderArrays();
      Draw();
    } else {
      SetupFixedFunctionArrays();
      Draw();
      DisableFixedFunctionArrays();
    }
  }
  RenderCoordinateEnd();
}

// Needs a non-null ShaderProgram. The first case that fits wins, so the order matters: a custom
// shader, solid-colour mode, lighting switched off and unlit arrays all come before the material's
// own type. Those four conditions are the same ones that make TShaderCoordinateRenderer choose
// lmUnlit, and the two lists have to stay in step, or a program would get values for another
// lighting model.
void TBaseCoordinateRenderer::SetMaterialUniforms() {
  TGLSLProgram& program = *ShaderProgram;
  TMaterialInfo* info = Shader->Material;
  if (RenderOptions->CustomShader) {
    SetMaterialUniform(program, MaterialEmissiveAlphaName, TVector4(1, 1, 1, 1));
  } else if (RenderOptions->Mode == 1) {
    SetMaterialUniform(program, MaterialEmissiveAlphaName, TVector4(RenderOptions->SolidColor, 1));
  } else if (!RenderOptions->Lighting() && info) {
    SetMaterialUniform(program, MaterialEmissiveAlphaName, TVector4(info->MainColor(), info->Opacity()));
  } else if (Arrays->Unlit) {
    SetMaterialUniform(program, MaterialEmissiveAlphaName, Arrays->UnlitColor);
  } else if (auto* phong = ObjectAs<TPhongMaterialInfo>(info)) {
    const float opacity = phong->Opacity();
    SetMaterialUniform(program, MaterialDiffuseAlphaName, TVector4(phong->DiffuseColor(), opacity));
    SetMaterialUniform(program, MaterialShininessName, phong->ShininessExp());
    SetMaterialUniform(program, MaterialAmbientName, phong->AmbientColor());
    SetMaterialUniform(program, MaterialSpecularName, phong->SpecularColor());
    SetMaterialUniform(program, MaterialEmissiveName, phong->EmissiveColor());
    SetMaterialUniform(program, GlobalAmbientName, RenderContext->GlobalAmbient);
    SetMaterialUniform(program, UnlitColorName, TVector4(phong->EmissiveColor(), opacity));
  } else if (auto* physical = ObjectAs<TPhysicalMaterialInfo>(info)) {
    SetMaterialUniform(program, MaterialBaseAlphaName, TVector4(physical->BaseColor(), physical->Opacity()));
    SetMaterialUniform(program, MaterialEmissiveName, physical->EmissiveColor());
    SetMaterialUniform(program, MaterialMetallicName, physical->Metallic());
    SetMaterialUniform(program, MaterialRoughnessName, physical->Roughness());
  } else if (auto* unlit = ObjectAs<TUnlitMaterialInfo>(info)) {
    SetMaterialUniform(program, MaterialEmissiveAlphaName, TVector4(unlit->EmissiveColor(), unlit->Opacity()));
  } else {
    SetMaterialUniform(program, MaterialEmissiveAlphaName, TVector4(1, 1, 1, 1));
  }
}

void TBaseCoordinateRenderer::SetupShaderArrays() {
  TDrawState& drawState = RenderContext->DrawState();
  TGLSLProgram& program = *ShaderProgram;
  auto* x3dProgram = ObjectAs<TX3DGLSLProgram>(ShaderProgram);
  auto standard = [&](TX3DGLSLProgram::TStandardAttribute attribute, const char* name) {
    return x3dProgram ? x3dProgram->StandardAttribute(attribute) : program.FindAttribute(name).Location;
  };
  Uniform(program, ModelViewMatrixName).SetValueMat4(Shape->ModelView);
  Uniform(program, ProjectionMatrixName).SetValueMat4(RenderContext->ProjectionMatrix());
  // The normal matrix is derived from the model-view matrix only when the program really has this
  // uniform, which saves the work for programs that do not use normals.
  if (const TGLSLUniform& normalMatrix = Uniform(program, NormalMatrixName); normalMatrix.Location != -1)
    normalMatrix.SetValueMat3(NormalTransformMatrix3(Shape->ModelView));
  SetMaterialUniforms();

  uint32_t enabled = 0;
  // Sets one attribute pointer and notes its location in the enabled mask. Locations below 0 (not
  // in the program) and from 32 up (no bit in the mask) are skipped. Location 3, for example, adds
  // the value 8 to the mask. The whole mask is applied once at the end, so arrays that this shape
  // did not ask for do not stay on from an earlier draw.
  auto attribute = [&](int32_t location, uint32_t buffer, int32_t size, int32_t stride, uintptr_t offset) {
    if (location < 0 || location >= 32) return;
    drawState.VertexAttribPointer(static_cast<uint32_t>(location), buffer, size, GL_FLOAT, false, stride, offset);
    enabled |= 1u << location;
  };
  const auto coordinateStride = static_cast<int32_t>(Arrays->CoordinateStride());
  const auto attributeStride = static_cast<int32_t>(Arrays->AttributeStride());
  attribute(standard(TX3DGLSLProgram::saVertex, "ostrel_Vertex"), CoordinateBuffer, 3, coordinateStride,
            Address(Arrays->Position()));
  if (Shader->NeedsNormals())
    attribute(standard(TX3DGLSLProgram::saNormal, "ostrel_Normal"), CoordinateBuffer, 3, coordinateStride,
              Address(Arrays->Normal()));
  if (Arrays->HasTangents)
    attribute(standard(TX3DGLSLProgram::saTangent, "ostrel_Tangent"), CoordinateBuffer, 3, coordinateStride,
              Address(Arrays->Tangent()));
  // This is the same condition as ColorPerVertex(), under which Shader was told to expect vertex
  // colours. If one changes, the other has to follow, or the program would read an attribute that
  // has no array.
  if (RenderOptions->Mode == 0 && Arrays->ColorLayout != clNone)
    attribute(standard(TX3DGLSLProgram::saColorPerVertex, "ostrel_ColorPerVertex"), AttributeBuffer,
              Arrays->ColorLayout == clRGBA ? 4 : 3, attributeStride, Address(Arrays->Color()));
  if (Arrays->HasFogCoordinate)
    attribute(standard(TX3DGLSLProgram::saFogCoord, "ostrel_FogCoord"), AttributeBuffer, 1, attributeStride,
              Address(Arrays->FogCoord()));
  for (int32_t unit = 0; unit < Arrays->TexCoords.Count(); ++unit) {
    const TGeometryTexCoord* texCoord = Arrays->TexCoords[unit];
    // Units with generated coordinates have no data in the attribute buffer; EnableTextureGen has
    // already described them to Shader.
    if (!texCoord || texCoord->Generation != tcgStored) continue;
    const int32_t location = x3dProgram ? x3dProgram->TexCoordAttribute(unit)
                                        : program.FindAttribute("ostrel_MultiTexCoord" + std::to_string(unit)).Location;
    attribute(location, AttributeBuffer, texCoord->Dimensions, attributeStride,
              Address(Arrays->TexCoordPtr(unit, 0)));
  }
  // GLSL attributes are found by name. One that the program lacks is skipped, with a warning
  // unless it is marked Internal.
  for (int64_t i = 0; i < Arrays->Attributes.Count(); ++i) {
    const TGeometryAttrib& attrib = *Arrays->Attributes[i];
    const int32_t location = program.FindAttribute(attrib.Name).Location;
    if (location < 0) {
      if (!attrib.Internal) LogWarning(Category, "Shader attribute \"" + attrib.Name + "\" not found (or not used)");
      continue;
    }
    const uintptr_t offset = Address(Arrays->GLSLAttribute(attrib));
    switch (attrib.Kind) {
      case akFloat: attribute(location, AttributeBuffer, 1, attributeStride, offset); break;
      case akVec2: attribute(location, AttributeBuffer, 2, attributeStride, offset); break;
      case akVec3: attribute(location, AttributeBuffer, 3, attributeStride, offset); break;
      case akVec4: attribute(location, AttributeBuffer, 4, attributeStride, offset); break;
      // A matrix attribute takes one location per column, and its columns lie one after another in
      // the buffer. A mat3 at location 5 uses locations 5, 6 and 7 at byte offsets 0, 12 and 24,
      // since a column of three floats has 12 bytes; a mat4 steps by 16.
      case akMat3:
        for (int32_t k = 0; k < 3; ++k) attribute(location + k, AttributeBuffer, 3, attributeStride, offset + k * 12);
        break;
      case akMat4:
        for (int32_t k = 0; k < 4; ++k) attribute(location + k, AttributeBuffer, 4, attributeStride, offset + k * 16);
        break;
    }
  }
  if (FixedFunction()) drawState.SetClientArrays(0);
  drawState.SetVertexAttribArrays(enabled);
}

// The counterpart of SetupShaderArrays for drawing without a program. It first turns the generic
// attribute arrays off, then enables the classic client arrays. DisableFixedFunctionArrays must
// follow the draw, because the normal, colour, fog and higher texture unit arrays are enabled here
// by direct GL calls.
void TBaseCoordinateRenderer::SetupFixedFunctionArrays() {
  TDrawState& drawState = RenderContext->DrawState();
  drawState.SetVertexAttribArrays(0);
  const auto coordinateStride = static_cast<int32_t>(Arrays->CoordinateStride());
  const auto attributeStride = static_cast<int32_t>(Arrays->AttributeStride());
  uint32_t clientArrays = TDrawState::caVertex;
  drawState.VertexPointer(CoordinateBuffer, 3, GL_FLOAT, coordinateStride, Address(Arrays->Position()));
  // The classic gl...Pointer calls remember whichever array buffer is bound when they are made.
  // The coordinate buffer must therefore be bound before the normal pointer, and the attribute
  // buffer before the colour, fog and texture coordinate pointers.
  drawState.BindArrayBuffer(CoordinateBuffer);
  if (Shader->NeedsNormals() || Lighting) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, coordinateStride, reinterpret_cast<const void*>(Address(Arrays->Normal())));
  }
  drawState.BindArrayBuffer(AttributeBuffer);
  if (RenderOptions->Mode == 0) {
    if (Arrays->ColorLayout != clNone) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(Arrays->ColorLayout == clRGBA ? 4 : 3, GL_FLOAT, attributeStride,
                     reinterpret_cast<const void*>(Address(Arrays->Color())));
    } else if (Arrays->Unlit) {
      Renderer->SetFixedFunctionColor(Arrays->UnlitColor);
    }
  }
  // The decision is kept in a field so that DisableFixedFunctionArrays switches off exactly what
  // was switched on here.
  FFogCoordinateArray = Arrays->HasFogCoordinate && GLFeatures->EXT_fog_coord;
  if (FFogCoordinateArray) {
    glEnableClientState(GL_FOG_COORDINATE_ARRAY);
    glFogCoordPointer(GL_FLOAT, attributeStride, reinterpret_cast<const void*>(Address(Arrays->FogCoord())));
  }
  FTexCoordArrays = 0;
  // Unit 0 goes through the draw state and its caTexCoord bit. Higher units are enabled directly,
  // need multitexturing and are noted in FTexCoordArrays: stored coordinates on units 0, 1 and 3
  // give the mask 2 + 8 = 10, in which bit 0 stays clear.
  for (int32_t unit = 0; unit < Arrays->TexCoords.Count() && unit < 32; ++unit) {
    const TGeometryTexCoord* texCoord = Arrays->TexCoords[unit];
    if (!texCoord || texCoord->Generation != tcgStored) continue;
    if (unit == 0) {
      clientArrays |= TDrawState::caTexCoord;
      drawState.TexCoordPointer(AttributeBuffer, texCoord->Dimensions, GL_FLOAT, attributeStride,
                                Address(Arrays->TexCoordPtr(0, 0)));
    } else if (MultiTexturing()) {
      glClientActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(texCoord->Dimensions, GL_FLOAT, attributeStride,
                        reinterpret_cast<const void*>(Address(Arrays->TexCoordPtr(unit, 0))));
      FTexCoordArrays |= 1u << unit;
    }
  }
  // The texture coordinate array switch belongs to the client-active unit, so unit 0 has to be
  // current again before SetClientArrays applies the caTexCoord bit.
  if (FTexCoordArrays) glClientActiveTexture(GL_TEXTURE0);
  drawState.SetClientArrays(clientArrays);
}

// The vertex array and unit 0's texture coordinate array are not touched here. They are held in
// the draw state, and the next setup of either kind passes it the set it wants. Disabling an array
// that was not enabled does nothing in GL, so the normal and colour arrays need no flags.
void TBaseCoordinateRenderer::DisableFixedFunctionArrays() {
  glDisableClientState(GL_NORMAL_ARRAY);
  if (RenderOptions->Mode == 0) glDisableClientState(GL_COLOR_ARRAY);
  if (FFogCoordinateArray) glDisableClientState(GL_FOG_COORDINATE_ARRAY);
  if (FTexCoordArrays) {
    for (uint32_t unit = 1; unit < 32; ++unit) {
      if (!(FTexCoordArrays & (1u << unit))) continue;
      glClientActiveTexture(GL_TEXTURE0 + unit);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glClientActiveTexture(GL_TEXTURE0);
  }
}

// Expects the array pointers to be set already. Four cases follow from two choices: with or
// without an index list, and as a single run or as one GL call per range count. Separate calls
// keep neighbouring strips and fans from being joined.
void TBaseCoordinateRenderer::Draw() {
  const GLenum mode = PrimitiveMode(Arrays->Primitive);
  if (Arrays->UsesIndexes) {
    RenderContext->DrawState().BindElementArrayBuffer(IndexBuffer);
    const uintptr_t indexes = Address(Arrays->IndexesPtr(0));
    if (Arrays->RangeCounts) {
      uintptr_t offset = 0;
      for (int64_t i = 0; i < Arrays->RangeCounts->Count(); ++i) {
        const GLsizei count = static_cast<GLsizei>((*Arrays->RangeCounts)[i]);
        glDrawElements(mode, count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(indexes + offset));
        // Indexes are 32-bit, so the byte offset grows by four per index. Range counts 4 and 5
        // draw from byte offsets 0 and 16. The branch without indexes counts in vertices instead,
        // and would start at 0 and 4.
        offset += uintptr_t(count) * 4;
      }
    } else {
      glDrawElements(mode, static_cast<GLsizei>(Arrays->IndexCount), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(indexes));
    }
  } else if (Arrays->RangeCounts) {
    GLint first = 0;
    for (int64_t i = 0; i < Arrays->RangeCounts->Count(); ++i) {
      const GLsizei count = static_cast<GLsizei>((*Arrays->RangeCounts)[i]);
      glDrawArrays(mode, first, count);
      first += count;
    }
  } else {
    glDrawArrays(mode, 0, Arrays->Count());
  }
}

// ---------------------------------------------------------------------------------------------
// Generated texture coordinates

void TTextureCoordinateRenderer::RenderCoordinateBegin() {
  TBaseCoordinateRenderer::RenderCoordinateBegin();
  for (int32_t unit = 0; unit < Arrays->TexCoords.Count(); ++unit) {
    TGeometryTexCoord* texCoord = Arrays->TexCoords[unit];
    if (texCoord && texCoord->Generation != tcgStored) EnableTextureGen(unit, *texCoord);
  }
}

void TTextureCoordinateRenderer::RenderCoordinateEnd() {
  for (int32_t unit = 0; unit < Arrays->TexCoords.Count(); ++unit) {
    const TGeometryTexCoord* texCoord = Arrays->TexCoords[unit];
    // Skips the units for which Begin set up nothing: absent ones, stored ones, and those beyond
    // the bound texture units, where EnableTextureGen returns early.
    if (!texCoord || texCoord->Generation == tcgStored || unit >= static_cast<int32_t>(Renderer->BoundTextureUnits))
      continue;
    Shader->DisableTexGen(unit);
    // World-space generation sets the unit's current texture coordinate to (0, 0, 0, 0). The GL
    // default (0, 0, 0, 1) is put back here, since a zero q would spoil later drawing that
    // supplies no q of its own.
    if (FixedFunction() && TexCoordChanged) {
      if (MultiTexturing()) glMultiTexCoord4f(GL_TEXTURE0 + static_cast<GLenum>(unit), 0, 0, 0, 1);
      else glTexCoord4f(0, 0, 0, 1);
    }
  }
  // EnableTextureGen leaves the last unit it handled active, so unit 0 is made current again for
  // the code that follows.
  if (FixedFunction() && MultiTexturing() && Arrays->TexCoords.Count() > 0) glActiveTexture(GL_TEXTURE0);
  TBaseCoordinateRenderer::RenderCoordinateEnd();
}

// Sets up one unit whose coordinates are computed while drawing. The same request is usually made
// twice: to GL for the fixed-function pipeline, and to Shader, which records it for the program.
// It has to happen before TShaderCoordinateRenderer asks Shader for its code hash.
void TTextureCoordinateRenderer::EnableTextureGen(int32_t unit, TGeometryTexCoord& texCoord) {
  if (unit >= static_cast<int32_t>(Renderer->BoundTextureUnits)) return;
  const bool fixedFunction = FixedFunction();
  if (MultiTexturing()) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  const TTexComponent components[] = {TTexComponent::tcS, TTexComponent::tcT, TTexComponent::tcR, TTexComponent::tcQ};
  const GLenum glComponents[] = {GL_S, GL_T, GL_R, GL_Q};
  // Gives the first count components of S, T, R, Q a linear plane each. A component is the dot
  // product of its plane and the vertex position, so the identity planes turn the object-space
  // vertex (2, 3, 4) into s = 2, t = 3, r = 4.
  auto planes = [&](int count, TTexGenPlaneKind kind, const TVector4* values) {
    for (int i = 0; i < count; ++i) {
      if (fixedFunction) {
        glTexGeni(glComponents[i], GL_TEXTURE_GEN_MODE, kind == TTexGenPlaneKind::tpObject ? GL_OBJECT_LINEAR : GL_EYE_LINEAR);
        GLTexGen(glComponents[i], kind == TTexGenPlaneKind::tpObject ? GL_OBJECT_PLANE : GL_EYE_PLANE, values[i]);
      }
      Shader->EnableTexGenPlanes(unit, kind, components[i], values[i]);
    }
  };
  const TVector4 identity[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const bool cubeMaps = GLFeatures && GLFeatures->CubeMapSupport != TGLSupport::gsNone;
  auto coord = [&] { planes(3, TTexGenPlaneKind::tpObject, identity); };
  switch (texCoord.Generation) {
    case tcgBounds2D: planes(2, TTexGenPlaneKind::tpObject, texCoord.Planes); break;
    case tcgBounds3D: planes(3, TTexGenPlaneKind::tpObject, texCoord.Planes); break;
    case tcgSphere: Shader->EnableTexGen(unit, TTexGeneration::tgSphere); break;
    case tcgCoord: coord(); break;
    case tcgCoordEye:
      // GL multiplies an eye plane by the inverse of the model-view matrix current at the time of
      // the call. Loading the identity keeps the planes as plain eye-space axes.
      if (fixedFunction) {
        glPushMatrix();
        glLoadIdentity();
      }
      planes(3, TTexGenPlaneKind::tpEye, identity);
      if (fixedFunction) glPopMatrix();
      break;
    case tcgCameraNormal:
    case tcgWorldNormal:
    case tcgCameraReflection:
    case tcgWorldReflection: {
      const bool normal = texCoord.Generation == tcgCameraNormal || texCoord.Generation == tcgWorldNormal;
      const bool world = texCoord.Generation == tcgWorldNormal || texCoord.Generation == tcgWorldReflection;
      if (!cubeMaps) {
        LogWarning(Category, normal ? "ARB_texture_cube_map not supported by your OpenGL implementation, cannot generate "
                                      "texture coordinates with mode = \"CAMERASPACENORMAL\", will do \"COORD\" instead"
                                    : "ARB_texture_cube_map not supported by your OpenGL implementation, cannot generate "
                                      "texture coordinates with mode = \"CAMERASPACEREFLECTIONVECTOR\", will do "
                                      "\"COORD\" instead");
        coord();
        break;
      }
      Shader->EnableTexGen(unit, normal ? TTexGeneration::tgNormal : TTexGeneration::tgReflection, world);
      // Fixed-function generation gives directions in camera space, so for world space the inverse
      // camera matrix goes on the unit's texture matrix. Only S, T and R are generated; the q of 0
      // set here keeps the camera's translation out of the result, which leaves directions only
      // rotated.
      if (world && fixedFunction && Renderer->RenderingCamera()) {
        if (MultiTexturing()) glMultiTexCoord4f(GL_TEXTURE0 + static_cast<GLenum>(unit), 0, 0, 0, 0);
        TexCoordChanged = true;
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        GLMultMatrix(Renderer->RenderingCamera()->InverseMatrix());
        glMatrixMode(GL_MODELVIEW);
        // Popped by the renderer with the shape's texture transforms.
        Renderer->NoteTextureMatrixPushed(unit);
      }
      break;
    }
    case tcgProjection:
      if (texCoord.Projector) {
        // Rows (0.5, 0, 0, 0.5), (0, 0.5, 0, 0.5), (0, 0, 0.5, 0.5), (0, 0, 0, 1).
        TMatrix4 bias = TMatrix4::Identity();
        for (int k = 0; k < 3; ++k) {
          bias.Data[k][k] = 0.5f;
          bias.Data[3][k] = 0.5f;
        }
        const TMatrix4 m = bias * texCoord.Projector();
        TVector4 rows[4], eyeRows[4];
        // The projector matrix is applied to world positions, while Shader's eye planes are
        // applied to eye-space positions, so the inverse camera matrix is multiplied in first. The
        // fixed-function branch passes the plain rows instead: with the camera matrix loaded, GL
        // does the same multiplication itself.
        const TMatrix4 eye = Renderer->RenderingCamera() ? m * Renderer->RenderingCamera()->InverseMatrix() : m;
        for (int r = 0; r < 4; ++r) {
          rows[r] = TVector4(m.Data[0][r], m.Data[1][r], m.Data[2][r], m.Data[3][r]);
          eyeRows[r] = TVector4(eye.Data[0][r], eye.Data[1][r], eye.Data[2][r], eye.Data[3][r]);
        }
        if (fixedFunction && Renderer->RenderingCamera()) {
          glPushMatrix();
          GLLoadMatrix(Renderer->RenderingCamera()->Matrix);
          for (int i = 0; i < 4; ++i) {
            glTexGeni(glComponents[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
            GLTexGen(glComponents[i], GL_EYE_PLANE, rows[i]);
          }
          glPopMatrix();
        }
        for (int i = 0; i < 4; ++i) Shader->EnableTexGenPlanes(unit, TTexGenPlaneKind::tpEye, components[i], eyeRows[i]);
      }
      break;
    case tcgMirrorPlane:
      Shader->EnableTexGen(unit, TTexGeneration::tgMirrorPlane);
      // Only a pointer is handed over. The shape keeps ownership of the uniforms, so they must
      // outlive Shader's use of them.
      Shader->MirrorPlaneUniforms = Shape->MirrorPlaneUniforms.get();
      break;
    default: throw EInternalError("EnableTextureGen - Gen?");
  }
}

// ---------------------------------------------------------------------------------------------
// Fog coordinates

void TFogCoordinateRenderer::RenderCoordinateBegin() {
  TTextureCoordinateRenderer::RenderCoordinateBegin();
  if (!Arrays->HasFogCoordinate || !Arrays->FogValuesDirect) return;
  if (FixedFunction() && GLFeatures->EXT_fog_coord) {
    if (!Renderer->Fog().Volumetric) glFogi(GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
    // The fog source is switched before the push, so the saved state already contains the switched
    // source. RenderCoordinateEnd therefore has to set GL_FRAGMENT_DEPTH itself after the pop.
    glPushAttrib(GL_FOG_BIT);
    FFogPushed = true;
    // Linear fog from 0 to 1 makes the visible share of the surface colour 1 minus the coordinate:
    // a stored 0.25 gives 75 percent surface colour and 25 percent fog.
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, 1);
  }
  if (Shader->FogEnabled()) Shader->ModifyFog(TFogType::ftLinear, TFogCoordinateSource::fcFogCoordinate, 1, 0);
}

void TFogCoordinateRenderer::RenderCoordinateEnd() {
  if (FFogPushed) {
    glPopAttrib();
    if (!Renderer->Fog().Volumetric) glFogi(GL_FOG_COORDINATE_SOURCE, GL_FRAGMENT_DEPTH);
    FFogPushed = false;
  }
  TTextureCoordinateRenderer::RenderCoordinateEnd();
}

// ---------------------------------------------------------------------------------------------
// Per-vertex colour

bool TColorPerVertexCoordinateRenderer::ColorPerVertex() const {
  return RenderOptions->Mode == 0 && Arrays->ColorLayout != clNone;
}

void TColorPerVertexCoordinateRenderer::RenderCoordinateBegin() {
  TFogCoordinateRenderer::RenderCoordinateBegin();
  if (!ColorPerVertex()) return;
  Shader->EnableColorPerVertex(Arrays->ColorMode == 1 ? TColorPerVertexMode::cmModulate : TColorPerVertexMode::cmReplace,
                               Arrays->ColorLayout);
  // With lighting on, the fixed-function pipeline ignores vertex colours unless GL_COLOR_MATERIAL
  // feeds them into the material. The flag lets End disable it only when it was enabled here.
  if (FixedFunction() && Lighting) {
    glEnable(GL_COLOR_MATERIAL);
    ColorMaterialEnabled = true;
  }
}

void TColorPerVertexCoordinateRenderer::RenderCoordinateEnd() {
  if (ColorMaterialEnabled) {
    glDisable(GL_COLOR_MATERIAL);
    ColorMaterialEnabled = false;
  }
  TFogCoordinateRenderer::RenderCoordinateEnd();
}

// ---------------------------------------------------------------------------------------------
// The program

void TShaderCoordinateRenderer::RenderCoordinateBegin() {
  TColorPerVertexCoordinateRenderer::RenderCoordinateBegin();
  TMaterialInfo* info = Shader->Material;
  if (RenderOptions->CustomShader || RenderOptions->Mode == 1 || (!RenderOptions->Lighting() && info) ||
      Arrays->Unlit)
    Shader->LightingModel = TLightingModel::lmUnlit;
  else if (Shape->Decisions.PhongMaterial)
    Shader->LightingModel = TLightingModel::lmPhong;
  else if (Shape->Decisions.PhysicalMaterial)
    Shader->LightingModel = TLightingModel::lmPhysical;
  else
    Shader->LightingModel = TLightingModel::lmUnlit;

  // Cleared for each shape, so that a program from an earlier run cannot be used by accident. If
  // it is still null at the end, Render takes the fixed-function path.
  ShaderProgram = nullptr;
  if (RenderOptions->CustomShader) {
    TObject* custom = RenderOptions->CustomShaderAlphaTest && Renderer->FixedFunctionAlphaTest()
                          ? RenderOptions->CustomShaderAlphaTest
                          : RenderOptions->CustomShader;
    ShaderProgram = ObjectAs<TGLSLProgram>(custom);
  } else {
    TAppearanceNode* appearance = Shape->Decisions.Appearance;
    Shader->EnableAppearanceEffects(appearance ? appearance->FdEffects : nullptr);
    Shader->EnableGroupEffects(State->ActiveEffects());
    Shader->GammaCorrection = GammaCorrection == TGammaCorrection::gcAlways ||
                              (GammaCorrection == TGammaCorrection::gcPhysicalMaterial &&
                               Shape->Decisions.PhysicalMaterial);
    // Without fixed function a program is required. With it, one is made only in mode 0 and only
    // when Shader has recorded something that needs the shader pipeline.
    const bool useShaders = !FixedFunction() || (RenderOptions->Mode == 0 && Shader->NeedsShaderPipeline);
    if (useShaders) {
      // Each rendering pass has its own cached program in the shape, because passes may need
      // different code; passes beyond the last slot share that slot. The slot is taken by
      // reference, so assigning to it below updates the shape.
      const uint8_t pass = std::min<uint8_t>(Renderer->Pass(), TX3DRendererShape::ProgramCacheCount - 1);
      TShaderProgramCache*& slot = Shape->ProgramCache[pass];
      const TShaderCodeHash hash = Shader->CodeHash();
      // Both the hash and the feature text must match for the program to be reused, so an equal
      // hash with different features still leads to a new program.
      const bool current = slot && slot->Hash == hash && slot->Key.Features == Shader->FeatureKey().Text();
      if (!current) {
        if (LogRenderer)
          LogLine("GLSL", Format("Creating shaders for shape \"%s\" (new: %s, lights outside VRML/X3D: %d, pass: %d)",
                                 Shape->DescriptiveName(), BoolToStr(slot == nullptr, true),
                                 Renderer->BaseLights() ? Renderer->BaseLights()->Count() : 0, pass));
        // The shape holds one reference per filled slot. It is given back before the slot is
        // overwritten, since otherwise the old program's count would never drop.
        if (slot) Renderer->Cache->Program_DecReference(slot);
        slot = Renderer->Cache->Program_IncReference(Renderer, *Shader, Shape->DescriptiveName());
      }
      ShaderProgram = slot->ShaderProgram.get();
      // These values can change without changing the code hash, so they are sent even when the
      // cached program is reused.
      if (ShaderProgram) Shader->SetDynamicUniforms(*ShaderProgram);
    }
  }
  if (ShaderProgram)
    if (auto* x3dProgram = ObjectAs<TX3DGLSLProgram>(ShaderProgram)) {
      int32_t units = static_cast<int32_t>(FirstCustomTextureUnit);
      x3dProgram->SetupUniforms(units);
    }
  RenderContext->SetCurrentProgram(ShaderProgram);
}

void TShaderCoordinateRenderer::RenderCoordinateEnd() { TColorPerVertexCoordinateRenderer::RenderCoordinateEnd(); }

}  // namespace ostrel
