// The GLSL shader generator: TShader builds the complete program of one shape. The renderer
// clears it before each shape, feeds it what the shape needs (lighting, lights, textures,
// texture-coordinate generation and matrices, fog, clip planes, alpha test, bump mapping,
// per-vertex colour, surface textures, custom shader nodes and Effect nodes), asks for its
// hash and key, and only for a program not linked yet assembles the final code from the
// templates (scene/OstrelShaderTemplates.h) and the pieces through plugs
// (scene/OstrelShaderPlugs.h) and links it. Before every draw it sends the uniforms that
// change.
//
// Assembling (AssembleSource) needs no OpenGL context. The feature calls make OpenGL calls
// only for the fixed-function settings that have a shader counterpart, and only while a
// context is current (GLFeatures set); without one the code is that of the shader pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelRenderOptions.h"
#include "scene/OstrelGeometryArrays.h"
#include "scene/OstrelShaderPlugs.h"
#include "scene/OstrelShaderPrograms.h"
#include "scene/OstrelShaderTemplates.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

class TMaterialInfo;
class TMFNode;
class TRenderingCamera;
class TShader;
class TTextureCoordinateShader;
class TTextureEnv;

// ---------------------------------------------------------------------------------------------
// Settings of the module, which an application may set before rendering and nothing in the
// engine sets.

enum class TToneMapping { tmNone, tmUncharted, tmHejlRichard, tmACES };

// The tone-mapping operator of every program (default tmNone).
extern TToneMapping ToneMapping;
// Log every generated program (and the fallback program) as a multi-line entry (default off).
extern bool LogGeneratedShaders;
// Clip planes through "discard" in the fragment shader instead of gl_ClipDistance (default
// off).
extern bool ClipPlanesByDiscard;
// Puts the three settings back to their defaults (for tests).
void ResetShaderSettings();

// The source text of a ShaderPart or EffectPart node, "" when it has none: what
// ShaderPartContentsHook answers for the node; without a hook, the node's own loaded source
// (its Contents).
using TShaderPartContentsFunction = std::string (*)(TX3DNode* part);
extern TShaderPartContentsFunction ShaderPartContentsHook;
std::string ShaderPartContents(TX3DNode* part);

// ---------------------------------------------------------------------------------------------
// Identity of generated code

// The two-word hash of the features of a program: both words zero after TShader::Clear, the
// additions wrapping on overflow. A sum, so distinct feature sets may collide: programs are
// told apart by TShaderProgramKey.
struct TShaderCodeHash {
  uint32_t Sum = 0;
  uint32_t XorValue = 0;

  // Adds the low 32 bits of `value` to Sum.
  [[gnu::always_inline]] void AddInteger(int64_t value) { Sum += static_cast<uint32_t>(value); }
  // Adds the low 32 bits of the address to Sum and combines them into XorValue.
  void AddPointer(const void* pointer);
  // Adds prime x (x x 1000 rounded to the nearest integer, plus 1) to Sum. A value whose
  // thousandfold is not a finite 32-bit number counts by its bit pattern instead.
  void AddFloat(float value, uint32_t prime);
  bool Equals(const TShaderCodeHash& other) const { return Sum == other.Sum && XorValue == other.XorValue; }
  bool operator==(const TShaderCodeHash& other) const { return Equals(other); }
  // The two words in decimal joined by "/".
  std::string ToString() const;
};

// What distinguishes the code of one program: the hash together with a canonical record of
// every feature call that shaped the code (operation, arguments, node identities, pieces of
// code), in call order. Two programs are the same exactly when their keys are equal.
struct TShaderProgramKey {
  TShaderCodeHash Hash;
  std::string Features;

  bool operator==(const TShaderProgramKey& other) const { return Hash == other.Hash && Features == other.Features; }
  // For hash tables.
  size_t HashValue() const;
};

// The canonical record of feature calls (TShaderProgramKey::Features), appended to in call
// order. Each record starts with the operation's code; numbers are written in full (pointers
// with all their bits), texts with their length.
class TShaderFeatureKey {
public:
  TShaderFeatureKey() = default;
  TShaderFeatureKey(const TShaderFeatureKey&) = delete;
  TShaderFeatureKey& operator=(const TShaderFeatureKey&) = delete;

  [[gnu::always_inline]] void Operation(uint8_t code) { Put(&code, sizeof(code)); }
  [[gnu::always_inline]] void AddInteger(int64_t value) { Put(&value, sizeof(value)); }
  [[gnu::always_inline]] void AddFloat(float value) { Put(&value, sizeof(value)); }
  [[gnu::always_inline]] void AddPointer(const void* pointer) {
    const auto bits = reinterpret_cast<uintptr_t>(pointer);
    Put(&bits, sizeof(bits));
  }
  void AddText(std::string_view text) {
    AddInteger(static_cast<int64_t>(text.size()));
    Put(text.data(), text.size());
  }
  // Empties the record (keeping its memory).
  void Clear() { FSize = 0; }
  std::string_view Text() const { return {FData.get(), FSize}; }

private:
  [[gnu::always_inline]] void Put(const void* data, size_t size) {
    if (FSize + size > FCapacity) Grow(size);
    if (size > 0) std::memcpy(FData.get() + FSize, data, size);
    FSize += size;
  }
  void Grow(size_t size);

  std::unique_ptr<char[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// ---------------------------------------------------------------------------------------------
// Kinds of the feature calls

enum class TTexGeneration { tgSphere, tgNormal, tgReflection, tgMirrorPlane };
enum class TTexGenPlaneKind { tpEye, tpObject };
enum class TTexComponent { tcS, tcT, tcR, tcQ };
enum class TFogType { ftLinear, ftExponential };
enum class TFogCoordinateSource { fcDepth, fcFogCoordinate };
enum class TColorPerVertexMode { cmReplace, cmModulate };
// What a texture unit samples (the order counts: it enters the hash).
enum class TTextureType { tt2D, tt2DShadow, ttCubeMap, tt3D, ttShader };
enum class TSurfaceTexture { stEmissive, stAmbient, stSpecular, stShininess, stMetallicRoughness, stOcclusion };
inline constexpr size_t SurfaceTextureCount = 6;

// One surface texture of the material: its unit, coordinate index, sampler uniform and the
// plug code that samples it.
struct TSurfaceTextureShader {
  bool Enabled = false;
  int32_t TextureUnit = 0;
  int32_t TextureCoordinatesId = 0;
  std::string UniformName;
  std::string PlugCode;
};

// The shader of one light as the generator uses it: the light shaders derive from it, the
// generator owns them (LightShaders) and numbers them 0, 1, 2 ... in the order they are added.
class TAbstractLightShader : public TObject {
  OSTREL_CLASS(TAbstractLightShader, TObject)
public:
  // The light's number in the shape.
  int32_t Number = 0;
  // The light node (not owned).
  TX3DNode* Node = nullptr;
  // The owning generator.
  TShader* Shader = nullptr;
  // The camera of the render, copied from the generator when the light is added.
  TRenderingCamera* RenderingCamera = nullptr;
  // Set by the build before Code is asked.
  TLightingModel LightingModel = TLightingModel::lmPhong;

  // The light's code, built on the first call and then the same object: item 0 of its
  // fragment list (Phong shading) or vertex list (Gouraud shading) defines PLUG_add_light; its
  // other units are appended to the program.
  virtual TShaderSource& Code() = 0;
  // Once after linking; then before every draw (only changed values).
  virtual void SetInitialUniforms(TGLSLProgram& program) = 0;
  virtual void SetUniforms(TGLSLProgram& program) = 0;
};

// The light shaders of one generator (owned), in the order they were added.
class TLightShaders : public std::vector<std::unique_ptr<TAbstractLightShader>> {
public:
  // The first light shader whose Node is `lightNode`: true and LightShader set, else false
  // and LightShader null.
  bool Find(const TX3DNode* lightNode, TAbstractLightShader*& LightShader) const;
};

// The local bounding box of the shape being drawn.
using TShapeBoundingBoxFunction = TMethod<TBox3D()>;

// ---------------------------------------------------------------------------------------------
// The generator

class TShader : public TObject {
  OSTREL_CLASS(TShader, TObject)
public:
  TShader();
  ~TShader() override;

  // ---- Reset and set-up, for every shape in this order

  // Everything back to the values after construction: lists and strings empty, counters
  // zero, flags false but missing plugs reported, no custom shader, effects, material, camera
  // or callback, MainTextureMapping -1, the hash zero and not finalised, the key empty.
  void Clear();
  // Gouraud (false) or Phong (true) shading: adds PhongShading x 877 to the hash; the code
  // becomes one vertex and one fragment template of that shading and the geometry library.
  void Initialize(bool phongShading);

  // ---- Feature calls (any order after Initialize; each adds to the hash and the key)

  // Generated texture coordinates of `textureUnit` (sphere, normal, reflection, mirror plane),
  // in eye space or (with `transformToWorldSpace`) in world space. With the fixed-function
  // pipeline also sets OpenGL's generation modes (mirror planes have none).
  void EnableTexGen(int32_t textureUnit, TTexGeneration generation, bool transformToWorldSpace = false);
  // Coordinate `component` of `textureUnit` generated by the plane `plane` in eye or object
  // space: the uniform "ostrel_" + "EyePlane" or "ObjectPlane" + S/T/R/Q + the unit. With the
  // fixed-function pipeline also enables OpenGL's generation of that component.
  void EnableTexGenPlanes(int32_t textureUnit, TTexGenPlaneKind kind, TTexComponent component, const TVector4& plane);
  // Fixed function only: disables the generation of S, T, R and Q on `textureUnit`.
  void DisableTexGen(int32_t textureUnit);
  // The texture of `textureUnit` of kind `textureType` (node: the texture node, whose effects
  // are plugged; shadow maps also give their size and light), combined by `env`: a texture
  // shader (scene/OstrelTextureShaders.h) that declares the sampler "ostrel_texture_N". The
  // unit's coordinates get a texture matrix when EnableTextureTransform was called for it
  // (except shadow maps on drivers that mishandle one). Shadow maps, shader textures, texture
  // nodes with effects and texture functions need the shader pipeline. With the
  // fixed-function pipeline also activates the unit and enables the one target of the kind.
  void EnableTexture(int32_t textureUnit, TTextureType textureType, TX3DNode* node, const TTextureEnv& env,
                     int32_t shadowMapSize = 0, TX3DNode* shadowLight = nullptr);
  // The texture matrix of `textureUnit` (the uniform "ostrel_TextureMatrixN").
  void EnableTextureTransform(int32_t textureUnit, const TMatrix4& matrix);
  // Clip plane `index` (in the shape's coordinates): with the fixed-function pipeline (or
  // without GLSL) through glClipPlane, else the uniform "ostrel_ClipPlaneN" in eye space
  // (through SceneModelView) and GL_CLIP_DISTANCEN (unless ClipPlanesByDiscard).
  void EnableClipPlane(int32_t index, const TVector4& plane);
  // Disables what EnableClipPlane enabled.
  void DisableClipPlane(int32_t index);
  // Fragments with alpha below `cutoff` are discarded.
  void EnableAlphaTest(float cutoff);
  // Bump mapping with the normal map on `normalMapTextureUnit`, its coordinates
  // `normalMapCoordinatesId`, a height map in its alpha channel when `heightMapInAlpha`.
  void EnableBumpMapping(TBumpMapping mode, int32_t normalMapTextureUnit, int32_t normalMapCoordinatesId,
                         bool heightMapInAlpha, float parallaxScale);
  // Surface texture `which` of the material, sampled by `plugCode` through `uniformName`.
  void EnableSurfaceTexture(TSurfaceTexture which, int32_t textureUnit, int32_t textureCoordinatesId,
                            const std::string& uniformName, const std::string& plugCode);
  // Fog, with the uniforms "ostrel_FogLinearEnd" (linear) or "ostrel_FogExpDensity"
  // (exponential) and "ostrel_FogColor".
  void EnableFog(TFogType fogType, TFogCoordinateSource source, const TVector3& color, float linearEnd,
                 float expDensity);
  // Changes the fog of a program that exists already (adds no uniforms).
  void ModifyFog(TFogType fogType, TFogCoordinateSource source, float linearEnd, float expDensity);
  void EnableLighting();
  // The light `number` of the shape (the lights renderer numbers them 0, 1, 2 ... in order): a
  // light shader (scene/OstrelLightShaders.h) with this generator's RenderingCamera, appended
  // to LightShaders; a light node with effects needs the shader pipeline. The light's defines
  // go into the hash and the key.
  void EnableLight(int32_t number, const TLightInstance& light);
  // Per-vertex colours (RGB or RGBA) replacing or modulating the material colour.
  void EnableColorPerVertex(TColorPerVertexMode mode, TColorLayout type);
  // Chooses the first ComposedShader of `shaders` whose language is "" or "GLSL" (every shader
  // node before it is told isSelected FALSE, the chosen one TRUE): its parts replace the vertex
  // and fragment templates. Whether one was chosen (then also in `shaderNode`).
  bool EnableCustomShaderCode(const TMFNode* shaders, TX3DNode*& shaderNode);
  // The appearance's effects field / the effects of the grouping nodes around the shape.
  void EnableAppearanceEffects(const TMFNode* effects);
  void EnableGroupEffects(const TX3DNodeList* effects);
  // The program of a screen effect: `vertexCode` becomes vertex item 0, `libraryCode` goes in
  // front of fragment item 0 (or becomes it).
  void EnableScreenEffect(std::string_view vertexCode, std::string_view libraryCode);

  // Sent before every draw (the value's name and GLSL declaration given, empty when the code
  // that uses it declares it); the generator owns them.
  TDynamicUniformSingle& AddDynamicUniformSingle(std::string_view name, std::string_view declaration, float value);
  TDynamicUniformVec3& AddDynamicUniformVec3(std::string_view name, std::string_view declaration, const TVector3& value);
  TDynamicUniformVec4& AddDynamicUniformVec4(std::string_view name, std::string_view declaration, const TVector4& value);
  TDynamicUniformMat4& AddDynamicUniformMat4(std::string_view name, std::string_view declaration, const TMatrix4& value);

  // ---- Plugs

  // Plugs the piece `code` of `type` (TShaderPlugs::Plug over this shader's code).
  void Plug(TShaderType type, std::string code, TShaderSource* completeCode = nullptr,
            bool forwardDeclareInFinalShader = false);
  // TShaderPlugs::InsertAtPlugPoint over this shader's plug state.
  bool InsertAtPlugPoint(TOstrelStringList& list, int64_t index, std::string_view marker,
                         std::string_view insertion, bool insertAtStartIfMissing);
  // Plugs the parts of one Effect node when it is enabled: a GLSL effect's parts (those with
  // text) into `completeCode` (null: this shader's code), the node added to UniformsNodes;
  // another language gives the warning "Unknown shading language "%s" for Effect node".
  void AddEffectNode(TX3DNode* effect, TShaderSource* completeCode, bool forwardDeclareInFinalShader);
  // AddEffectNode for every node of the list in order.
  void PlugEffects(const TX3DNodeList& effects, TShaderSource* completeCode, bool forwardDeclareInFinalShader);

  // ---- Program side

  // The hash; the first call after Clear finalises it (ShadowSampling, LightingModel,
  // GammaCorrection, ToneMapping and MainTextureMapping added).
  TShaderCodeHash CodeHash();
  // The hash with the canonical key of the feature calls (finalised as CodeHash).
  TShaderProgramKey ProgramKey();

  // Assembles the final code (build steps up to the check for code), once after the feature
  // calls; `shapeName` appears in the logged code only. Raises EGLSLError "No vertex and no
  // fragment shader for GLSL program" when there is neither vertex nor fragment code. Needs no
  // OpenGL context.
  const TShaderSource& AssembleSource(const std::string& shapeName);
  // Assembles (unless done), attaches every code unit (vertex, geometry, fragment) to
  // `program` and links it; then the program ignores missing uniforms and gets its initial
  // uniforms. A selected custom shader node is told isValid TRUE after a successful link,
  // FALSE when attaching or linking raises (the exception goes on).
  void BuildAndLinkProgram(TGLSLProgram& program, const std::string& shapeName);
  // Links the fallback program into `program`; with LogGeneratedShaders logs "Using Fallback
  // GLSL shaders" with the fallback vertex code.
  void LinkFallbackProgram(TGLSLProgram& program);
  // Once after linking (program enabled for the call; missing uniforms ignored): sampler units,
  // the normal map and parallax scale, the surface textures, the user-declared fields of
  // UniformsNodes (a TX3DShaderProgram binds them), the lights.
  void SetInitialUniforms(TGLSLProgram& program);
  // Before every draw: the lights' changed uniforms, the dynamic uniforms, the camera's inverse
  // matrix and the mirror-plane uniforms when needed.
  void SetDynamicUniforms(TGLSLProgram& program);

  // ---- Plain settings, read by the build (the first four also by the finalised hash)

  TShadowSampling ShadowSampling = TShadowSampling::ssSimple;
  TLightingModel LightingModel = TLightingModel::lmPhong;
  bool GammaCorrection = false;
  // The texture-coordinate index of the main texture, -1 none.
  int32_t MainTextureMapping = -1;
  TShapeBoundingBoxFunction ShapeBoundingBoxCallback;
  // The shape's material information (not owned).
  TMaterialInfo* Material = nullptr;
  // The camera of the current render (not owned).
  TRenderingCamera* RenderingCamera = nullptr;
  // The scene's transformation into eye space (lights not in world coordinates, clip planes).
  TMatrix4 SceneModelView = TMatrix4::Identity();
  // Not owned.
  TMirrorPlaneUniforms* MirrorPlaneUniforms = nullptr;
  // Some feature needs the shader pipeline (read by the renderer).
  bool NeedsShaderPipeline = false;

  // ---- State

  // The code: the templates after Initialize, the final code after AssembleSource.
  TShaderSource& Source();
  bool PhongShading() const { return FPhongShading; }
  // Normals are needed: not unlit, or some texture generation needs them.
  bool NeedsNormals() const { return LightingModel != TLightingModel::lmUnlit || FNeedsTexGenNormals; }
  bool LightingEnabled() const { return FLightingEnabled; }
  bool ReportMissingPlugs() const { return FPlugs.ReportMissingPlugs; }
  bool GeometryMainPresent() const { return FPlugs.GeometryMainPresent; }
  int32_t PlugCounter() const { return FPlugs.PlugCounter; }
  TX3DNode* SelectedShaderNode() const { return FSelectedShaderNode; }
  const TX3DNodeList& UniformsNodes() const { return FUniformsNodes; }
  // The statements of the generated texture coordinates (vertex shader) and of the end of the
  // fragment shader (the alpha tests), written from the calls when asked.
  const std::string& TextureCoordGen();
  const std::string& FragmentEnd();
  int32_t ClipPlanesCount() const { return FClipPlanesCount; }
  const std::vector<int32_t>& TextureMatrixUnits() const { return FTextureMatrixUnits; }
  bool NeedsCameraInverseMatrix() const { return FNeedsCameraInverseMatrix; }
  bool NeedsMirrorPlaneTexCoords() const { return FNeedsMirrorPlaneTexCoords; }
  bool FogEnabled() const { return FFogEnabled; }
  TFogType FogType() const { return FFogType; }
  TFogCoordinateSource FogCoordinateSource() const { return FFogCoordinateSource; }
  TBumpMapping BumpMapping() const { return FBumpMapping; }
  const TSurfaceTextureShader& SurfaceTextures(TSurfaceTexture which) const {
    return FSurfaceTextures[static_cast<size_t>(which)];
  }
  // The dynamic uniforms added since Clear, in order.
  size_t DynamicUniformsCount() const { return FDynamicUniformsCount; }
  TDynamicUniform& DynamicUniforms(size_t index) const { return *FDynamicUniforms[index]; }
  // The hash as it stands (not finalised by reading it) and whether it is finalised.
  const TShaderCodeHash& CodeHashValue() const { return FCodeHash; }
  bool CodeHashFinalized() const { return FCodeHashFinalized; }
  // The key of the feature calls so far; contributors of features add what tells their code
  // apart.
  TShaderFeatureKey& FeatureKey() { return FFeatureKey; }

  // The light shaders (owned), numbered in order; the texture shaders (owned), one per unit.
  TLightShaders& LightShaders() { return FLightShaders; }
  const TLightShaders& LightShaders() const { return FLightShaders; }
  std::vector<std::unique_ptr<TTextureCoordinateShader>>& TextureShaders() { return FTextureShaders; }

private:
  enum class TSourceState { ssReady, ssEmpty, ssTemplates };
  void EnsureSource();
  template <class T>
  T& ReuseDynamicUniform(uint64_t tag, bool& named);
  template <class T>
  T& AddDynamicUniform(uint64_t tag, std::string_view name, std::string_view declaration);
  template <class T, class TValue>
  T& AddOwnDynamicUniform(std::string_view name, std::string_view declaration, const TValue& value);
  static void SetDynamicUniformNames(TDynamicUniform& uniform, std::string_view name, std::string_view declaration);
  void FinalizeHash();
  // The build steps.
  void PlugLightingModel();
  void CreateCoordinateShaders();
  void PlugTextures();
  void PlugClipPlanes();
  void PlugLights();
  void DefineColorPerVertex();
  void PlugCommonCode();
  void PlugBumpMapping();
  void PlugSurfaceTextures();
  void PlugFog();
  void DefineGeometryAndDriverFlags();
  void LogGeneratedCode(const std::string& shapeName);
  void EnsureCoordinateShader(int32_t textureUnit);

  TShaderSource FSource;
  TShaderPlugs FPlugs{FSource};
  TSourceState FSourceState = TSourceState::ssEmpty;
  bool FAssembled = false;

  TX3DNodeList FUniformsNodes;
  // The texture generations and the alpha tests, in call order, and how many of them the
  // texts hold.
  struct TTexGenCall {
    int32_t TextureUnit;
    bool Planes;
    TTexGeneration Generation;
    bool TransformToWorldSpace;
    TTexGenPlaneKind Kind;
    TTexComponent Component;
  };
  std::vector<TTexGenCall> FTexGenCalls;
  size_t FTexGenCallsWritten = 0;
  std::string FTextureCoordGen;
  std::vector<float> FAlphaCutoffs;
  size_t FAlphaCutoffsWritten = 0;
  std::string FFragmentEnd;
  int32_t FClipPlanesCount = 0;
  TLightShaders FLightShaders;
  std::vector<std::unique_ptr<TTextureCoordinateShader>> FTextureShaders;
  TShaderCodeHash FCodeHash;
  bool FCodeHashFinalized = false;
  TShaderFeatureKey FFeatureKey;
  TX3DNode* FSelectedShaderNode = nullptr;
  TBumpMapping FBumpMapping = TBumpMapping::bmNone;
  int32_t FBumpNormalMapCoordinatesId = 0;
  int32_t FBumpNormalMapTextureUnit = 0;
  bool FBumpHeightMapInAlpha = false;
  float FBumpParallaxScale = 0;
  TSurfaceTextureShader FSurfaceTextures[SurfaceTextureCount];
  bool FSurfaceTexturesEnabled = false;
  bool FFogEnabled = false;
  TFogType FFogType = TFogType::ftLinear;
  TFogCoordinateSource FFogCoordinateSource = TFogCoordinateSource::fcDepth;
  TVector3 FFogColor;
  float FFogLinearEnd = 0;
  float FFogExpDensity = 0;
  std::vector<int32_t> FTextureMatrixUnits;
  bool FNeedsCameraInverseMatrix = false;
  bool FNeedsMirrorPlaneTexCoords = false;
  bool FNeedsTexGenNormals = false;
  bool FPhongShading = false;
  const TMFNode* FAppearanceEffects = nullptr;
  const TX3DNodeList* FGroupEffects = nullptr;
  bool FLightingEnabled = false;
  TColorLayout FColorPerVertexType = clNone;
  TColorPerVertexMode FColorPerVertexMode = TColorPerVertexMode::cmReplace;
  // The dynamic uniforms: the first FDynamicUniformsCount are in use, the rest are kept for
  // reuse after Clear.
  std::vector<std::unique_ptr<TDynamicUniform>> FDynamicUniforms;
  // What each was made for (0: by a caller).
  std::vector<uint64_t> FDynamicUniformTags;
  size_t FDynamicUniformsCount = 0;
  // Found by the build for SetInitialUniforms.
  bool FTextureUniformsDeclared = true;
  bool FLightsPlugged = false;
  bool FNormalMapUniform = false;
  bool FParallaxScaleUniform = false;
};

// Builds the program of `shader` for the shape `shapeName` in a new program from
// `createProgram`. When that raises EGLSLError, logs the warning "Cannot use GLSL shader for
// shape "%s": %s" (category "VRML/X3D"); then, when the context draws without the fixed-function
// pipeline, links a second new program from the fallback shaders, or on its failure logs
// "Cannot use even fallback GLSL shader for shape "%s": %s". Null when no program could be
// linked (the shape draws with the fixed-function pipeline, or not at all).
std::unique_ptr<TGLSLProgram> LinkShaderProgram(TShader& shader, const std::string& shapeName,
                                                const std::function<std::unique_ptr<TGLSLProgram>()>& createProgram);

}  // namespace ostrel

template <>
struct std::hash<ostrel::TShaderProgramKey> {
  size_t operator()(const ostrel::TShaderProgramKey& key) const noexcept { return key.HashValue(); }
};
