/*
 * Builds the GLSL program of one shape from a list of features. The Enable* calls record what the
 * shape uses and at the same time feed a numeric hash and a textual feature key, so that a ready
 * program can be looked up before source text is built. When a program has to be made,
 * AssembleSource copies the templates, plugs the code of the recorded features into them, and
 * BuildAndLinkProgram links the result. The order is Clear, the public settings, Initialize, the
 * feature calls, the key, then linking. Values that may change without new code travel as dynamic
 * uniforms, sent by SetDynamicUniforms.
 */
#include <epoxy/gl.h>

#include "scene/OstrelShader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelLightShaders.h"
#include "scene/OstrelTextureShaders.h"
#include "transform/OstrelTransform.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DNodesMaterialInfo.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

using namespace std::string_view_literals;

// These settings are shared by all shaders. ToneMapping and ClipPlanesByDiscard change the
// generated code and are read twice, once by FinalizeHash and again during assembly. They must
// keep their values between the two, or a program would be stored under a key that describes other
// code. LogGeneratedShaders affects logging alone and stays out of the key.
TToneMapping ToneMapping = TToneMapping::tmNone;
bool LogGeneratedShaders = false;
bool ClipPlanesByDiscard = false;
TShaderPartContentsFunction ShaderPartContentsHook = nullptr;

// ShaderPartContentsHook is left as it is: it is a callback, not a rendering setting.
void ResetShaderSettings() {
  ToneMapping = TToneMapping::tmNone;
  LogGeneratedShaders = false;
  ClipPlanesByDiscard = false;
}

// An installed hook takes over for any non-null node, so the node's own Contents is then not
// asked. An empty result means there is nothing to add, and the callers skip such a part.
std::string ShaderPartContents(TX3DNode* part) {
  if (!part) return {};
  if (ShaderPartContentsHook) return ShaderPartContentsHook(part);
  if (auto* shaderPart = dynamic_cast<TShaderPartNode*>(part)) return shaderPart->Contents();
  if (auto* effectPart = dynamic_cast<TEffectPartNode*>(part)) return effectPart->Contents();
  return {};
}

namespace {

constexpr std::string_view Category = "VRML/X3D";

// The codes of the feature records of the key.
enum TFeatureOperation : uint8_t {
  // Each feature call opens its record with one of these codes, which keeps the operands of two
  // different calls from reading alike. Changing the order only renumbers the codes, but two
  // operations must not share one.
  foInitialize = 1,
  foTexGen,
  foTexGenPlanes,
  foTextureTransform,
  foClipPlane,
  foAlphaTest,
  foBumpMapping,
  foSurfaceTexture,
  foFog,
  foModifyFog,
  foLighting,
  foLight,
  foColorPerVertex,
  foCustomShader,
  foEffect,
  foScreenEffect,
  foDynamicUniform,
  foTexture,
  foFinalize,
};

// What each dynamic uniform that the feature calls add is for (with its unit or index in the
// low bits): the uniform kept from an earlier shape for the same purpose has the right names.
enum TUniformTag : uint64_t {
  // The purpose sits above bit 39, which leaves the bits below it for the variant and the index.
  // No purpose is zero, so tag 0 is free to mean "no known purpose" in ReuseDynamicUniform.
  utTexGenPlane = uint64_t{1} << 40,
  utTextureMatrix = uint64_t{2} << 40,
  utClipPlane = uint64_t{3} << 40,
  utFogLinearEnd = uint64_t{4} << 40,
  utFogExpDensity = uint64_t{5} << 40,
  utFogColor = uint64_t{6} << 40,
};

// Packs purpose, variant (from bit 32) and index (low 32 bits). Purpose 1, variant 5 and index 3
// give 0x10500000003. The variant has to stay below 256 or it would run into the purpose. The cast
// to uint32_t keeps a negative index from spreading its sign over the upper bits.
uint64_t UniformTag(TUniformTag purpose, int32_t index, uint64_t variant = 0) {
  return purpose | (variant << 32) | static_cast<uint32_t>(index);
}

// With GLFeatures null this is false and ShadersAvailable is true, so without a context the shader
// path is taken and its code can still be generated. A true result also proves that GLFeatures is
// not null, which the callers rely on when they read MultiTexturing.
bool FixedFunctionPipeline() { return GLFeatures && GLFeatures->EnableFixedFunction; }
bool ShadersAvailable() { return !GLFeatures || GLFeatures->ShadersSupport != TGLSupport::gsNone; }
// Clip planes and texture generation go through the fixed-function calls.
bool FixedFunctionClipPlanes() { return FixedFunctionPipeline() || !ShadersAvailable(); }

// Appends the decimal digits of `value`.
void AppendInt(std::string& s, int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  s.append(buffer, result.ptr);
}

// Appends `value` in fixed notation with four decimals and '.', whatever the locale.
void AppendFixedFour(std::string& s, float value) {
  // The largest finite float needs 39 digits, a sign, the point and four decimals, 45 characters
  // in all, so it fits. A cutoff of 0.5 becomes "0.5000", which GLSL reads as a float literal.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                    std::chars_format::fixed, 4);
  if (result.ec == std::errc()) s.append(buffer, result.ptr);
  else s.append("0.0000"sv);
}

// Appends "ostrel_TexCoord" and the unit.
void AppendCoordinate(std::string& s, int32_t unit) {
  s.append("ostrel_TexCoord"sv);
  AppendInt(s, unit);
}

// A short text made without allocating (uniform names and declarations).
class TShortText {
public:
  // Text beyond the 96 bytes is cut without an error. The longest text built here, a texture
  // matrix declaration with an 11-character index, takes 45 bytes. Check this sum before adding
  // longer names.
  TShortText& operator<<(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof(FData) - FSize);
    std::memcpy(FData + FSize, text.data(), n);
    FSize += n;
    return *this;
  }
  // Without this overload a character would convert to int64_t and be written as a number: ';'
  // would come out as 59.
  TShortText& operator<<(char c) { return *this << std::string_view(&c, 1); }
  TShortText& operator<<(int64_t value) {
    FSize = static_cast<size_t>(std::to_chars(FData + FSize, FData + sizeof(FData), value).ptr - FData);
    return *this;
  }
  // The view points into this object, so it must not outlive it. Using it on a temporary is fine
  // within the same full expression, as TextureCoordGen does.
  std::string_view View() const { return {FData, FSize}; }

private:
  char FData[96];
  size_t FSize = 0;
};

void SendBool(TSFBoolEvent* event, bool value) {
  if (event) event->Send(value);
}

// A node without a language counts as GLSL. The comparison is case-sensitive, so "glsl" is
// refused.
bool GLSLLanguage(const std::string& language) { return language.empty() || language == "GLSL"; }

// The vertex count of the input primitive that a geometry code unit declares
// ("layout(triangles) in;" ...), as text; "" when none does.
std::string GeometryInputSize(const TOstrelStringList& units) {
  // Looks for a layout qualifier that is followed by the word "in". "layout(triangles) in;" gives
  // "3", while "layout(triangle_strip, max_vertices = 3) out;" is passed over because "out"
  // follows it. The first match over all units decides.
  static constexpr std::pair<std::string_view, std::string_view> Primitives[] = {
      {"points", "1"}, {"lines_adjacency", "4"}, {"lines", "2"}, {"triangles_adjacency", "6"}, {"triangles", "3"}};
  for (const std::string& unit : units) {
    for (size_t at = unit.find("layout"); at != std::string::npos; at = unit.find("layout", at + 1)) {
      size_t open = at + 6;
      while (open < unit.size() && IsPlugWhiteSpace(unit[open])) ++open;
      if (open >= unit.size() || unit[open] != '(') continue;
      const size_t close = unit.find(')', open);
      // No closing parenthesis after this point means that no later layout in the unit can be
      // closed either, so the search moves on to the next unit.
      if (close == std::string::npos) break;
      size_t in = close + 1;
      while (in < unit.size() && IsPlugWhiteSpace(unit[in])) ++in;
      // "in" has to stand as a whole word, so an identifier that merely begins with these letters
      // does not count. At the end of the text the comparison simply fails.
      if (unit.compare(in, 2, "in") != 0 || (in + 2 < unit.size() && IsIdentifierChar(unit[in + 2]))) continue;
      const std::string_view qualifiers = std::string_view(unit).substr(open + 1, close - open - 1);
      for (const auto& [name, size] : Primitives) {
        const size_t p = qualifiers.find(name);
        if (p == std::string_view::npos) continue;
        const size_t end = p + name.size();
        // Both neighbours are tested so that a primitive name is not found inside a longer
        // identifier.
        if ((p == 0 || !IsIdentifierChar(qualifiers[p - 1])) &&
            (end >= qualifiers.size() || !IsIdentifierChar(qualifiers[end])))
          return std::string(size);
      }
    }
  }
  return {};
}

// A static string, because SetDynamicUniforms needs the name repeatedly and should not build it on
// each call.
const std::string& CameraInverseMatrixName() {
  static const std::string name = "ostrel_CameraInverseMatrix";
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TShaderCodeHash, TShaderProgramKey, TShaderFeatureKey

void TShaderCodeHash::AddPointer(const void* pointer) {
  // Only the low 32 bits of the address are used. Sum and XorValue do not depend on the order of
  // the additions. A pointer added twice cancels out in XorValue but still counts in Sum. What is
  // hashed is the identity of the node, not its contents.
  const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
  Sum += low;
  XorValue ^= low;
}

// The value is hashed in thousandths: 0.5 becomes 500 and adds prime * 501 to Sum. The + 1 lets a
// value of zero contribute as well. Differences below about half a thousandth can vanish, as
// 0.5001 also rounds to 500. The unsigned arithmetic wraps on overflow.
void TShaderCodeHash::AddFloat(float value, uint32_t prime) {
  const double thousandfold = static_cast<double>(value) * 1000.0;
  int64_t n;
  if (std::isfinite(thousandfold) && std::fabs(thousandfold) < 2147483647.0) {
    n = static_cast<int64_t>(std::nearbyint(thousandfold));
  } else {
    // NaN, infinities and very large values cannot go through the rounding, since converting them
    // to an integer may be undefined. Their bit pattern is hashed instead.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    n = bits;
  }
  Sum += prime * static_cast<uint32_t>(n + 1);
}

std::string TShaderCodeHash::ToString() const { return UIntToStr(Sum) + "/" + UIntToStr(XorValue); }

size_t TShaderProgramKey::HashValue() const {
  // With a 64-bit size_t, Sum fills the upper half and XorValue the lower one. The multiplication
  // spreads them over all bits before they are mixed with the hash of the feature text.
  const size_t words = (static_cast<size_t>(Hash.Sum) << 32) ^ Hash.XorValue;
  return std::hash<std::string>()(Features) ^ (words * 0x9E3779B97F4A7C15ull);
}

// Doubles the capacity, but at least to what the addition needs. With capacity 256, 250 bytes used
// and 300 more wanted, the choice is between 512, 550 and 256, so 550 is taken. Anything that
// still points into the old buffer is invalid afterwards.
void TShaderFeatureKey::Grow(size_t size) {
  const size_t capacity = std::max({FCapacity * 2, FSize + size, size_t{256}});
  auto data = std::make_unique<char[]>(capacity);
  // On the first growth there is no old buffer, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (FSize > 0) std::memcpy(data.get(), FData.get(), FSize);
  FData = std::move(data);
  FCapacity = capacity;
}

// ---------------------------------------------------------------------------------------------
// Set-up

TShader::TShader() { Clear(); }

TShader::~TShader() = default;

// Makes the object ready for the next shape while keeping its allocations. FSource is not emptied
// here: the state ssEmpty makes EnsureSource do that when the source is next wanted. Each field
// that feature calls or assembly change must be reset here, or it would leak into the next shape.
void TShader::Clear() {
  FSourceState = TSourceState::ssEmpty;
  FAssembled = false;
  FPlugs.Reset();
  FUniformsNodes.Clear();
  FTexGenCalls.clear();
  FTexGenCallsWritten = 0;
  FTextureCoordGen.clear();
  FAlphaCutoffs.clear();
  FAlphaCutoffsWritten = 0;
  FFragmentEnd.clear();
  FClipPlanesCount = 0;
  FLightShaders.clear();
  FTextureShaders.clear();
  FCodeHash = {};
  FCodeHashFinalized = false;
  FFeatureKey.Clear();
  FSelectedShaderNode = nullptr;
  FBumpMapping = TBumpMapping::bmNone;
  FBumpNormalMapCoordinatesId = 0;
  FBumpNormalMapTextureUnit = 0;
  FBumpHeightMapInAlpha = false;
  FBumpParallaxScale = 0;
  // The flag spares shapes without surface textures the walk over the whole array.
  if (FSurfaceTexturesEnabled) {
    for (TSurfaceTextureShader& s : FSurfaceTextures) {
      s.Enabled = false;
      s.TextureUnit = 0;
      s.TextureCoordinatesId = 0;
      s.UniformName.clear();
      s.PlugCode.clear();
    }
    FSurfaceTexturesEnabled = false;
  }
  FFogEnabled = false;
  FFogType = TFogType::ftLinear;
  FFogCoordinateSource = TFogCoordinateSource::fcDepth;
  FFogColor = TVector3();
  FFogLinearEnd = 0;
  FFogExpDensity = 0;
  FTextureMatrixUnits.clear();
  FNeedsCameraInverseMatrix = false;
  FNeedsMirrorPlaneTexCoords = false;
  FNeedsTexGenNormals = false;
  FPhongShading = false;
  FAppearanceEffects = nullptr;
  FGroupEffects = nullptr;
  FLightingEnabled = false;
  FColorPerVertexType = clNone;
  FColorPerVertexMode = TColorPerVertexMode::cmReplace;
  // Only the count goes back to zero. The uniform objects and their tags stay behind it as a pool
  // from which ReuseDynamicUniform draws.
  FDynamicUniformsCount = 0;
  FTextureUniformsDeclared = true;
  FLightsPlugged = false;
  FNormalMapUniform = false;
  FParallaxScaleUniform = false;

  // The public settings also return to their defaults, so a caller has to set them after Clear.
  // Some must be set before the feature calls: EnableLight copies RenderingCamera, and
  // EnableClipPlane transforms its plane by SceneModelView.
  ShadowSampling = TShadowSampling::ssSimple;
  LightingModel = TLightingModel::lmPhong;
  GammaCorrection = false;
  MainTextureMapping = -1;
  ShapeBoundingBoxCallback = nullptr;
  Material = nullptr;
  RenderingCamera = nullptr;
  SceneModelView = TMatrix4::Identity();
  MirrorPlaneUniforms = nullptr;
  NeedsShaderPipeline = false;
}

// Has to come before anything that touches the source, such as Plug or EnableCustomShaderCode. It
// sets the state back to ssTemplates, so the next EnsureSource would otherwise throw away what was
// already plugged. Where it is not called, the shader starts from empty source lists.
void TShader::Initialize(bool phongShading) {
  FPhongShading = phongShading;
  FCodeHash.AddInteger(static_cast<int64_t>(phongShading) * 877);
  FFeatureKey.Operation(foInitialize);
  FFeatureKey.AddInteger(phongShading);
  // The templates are copied into Source when it is first needed: most shapes find their
  // program by the hash and never look at the code.
  FSourceState = TSourceState::ssTemplates;
}

// Does its work once per Clear. After that the state is ssReady, and further calls leave the
// plugged source alone. The other two states both clear FSource first, because it may still hold
// the code of an earlier shape.
void TShader::EnsureSource() {
  switch (FSourceState) {
    case TSourceState::ssReady: return;
    case TSourceState::ssEmpty: FSource.Clear(); break;
    case TSourceState::ssTemplates:
      FSource.Clear();
      FSource[TShaderType::stVertex].Add(std::string(VertexShaderTemplate(FPhongShading)));
      FSource[TShaderType::stGeometry].Add(std::string(GeometryShaderTemplate()));
      FSource[TShaderType::stFragment].Add(std::string(FragmentShaderTemplate(FPhongShading)));
      break;
  }
  FSourceState = TSourceState::ssReady;
}

TShaderSource& TShader::Source() {
  EnsureSource();
  return FSource;
}

// FDynamicUniforms has two parts: the first FDynamicUniformsCount objects belong to the current
// shape, the rest are spare. FDynamicUniformTags runs parallel to it, so each insertion or swap
// must be done to both. The result is the object at the boundary, which then moves into the used
// part. Its Value is still the old one and must be set by the caller. References stay valid while
// the vectors grow, as the objects are held by pointer.
template <class T>
T& TShader::ReuseDynamicUniform(uint64_t tag, bool& named) {
  // An object of the class kept from before Clear is reused, the one made for the same
  // purpose (tag) first: its names are right already.
  named = false;
  size_t found = FDynamicUniforms.size();
  for (size_t i = FDynamicUniformsCount; i < FDynamicUniforms.size(); ++i) {
    // The exact class is compared, which is what makes the static_cast at the end valid.
    if (&FDynamicUniforms[i]->ClassInfo() != &T::StaticClass()) continue;
    // Tag 0 is not matched, so a uniform without a known purpose always gets its names assigned
    // again.
    if (tag != 0 && FDynamicUniformTags[i] == tag) {
      found = i;
      named = true;
      break;
    }
    // The first spare object of the class is remembered, but the loop goes on, because one with
    // the right tag may still follow.
    if (found == FDynamicUniforms.size()) found = i;
  }
  const auto at = static_cast<std::ptrdiff_t>(FDynamicUniformsCount);
  if (found == FDynamicUniforms.size()) {
    // A new object goes in at the boundary, ahead of the spare ones, so that the used part stays
    // contiguous.
    FDynamicUniforms.insert(FDynamicUniforms.begin() + at, std::make_unique<T>());
    FDynamicUniformTags.insert(FDynamicUniformTags.begin() + at, tag);
  } else {
    // With 2 of 5 objects in use and a match at index 4, objects 4 and 2 change places and the
    // count becomes 3. The displaced spare object stays available.
    std::swap(FDynamicUniforms[found], FDynamicUniforms[FDynamicUniformsCount]);
    std::swap(FDynamicUniformTags[found], FDynamicUniformTags[FDynamicUniformsCount]);
    // The object may have served another purpose before, so it takes over the new tag.
    FDynamicUniformTags[FDynamicUniformsCount] = tag;
  }
  return static_cast<T&>(*FDynamicUniforms[FDynamicUniformsCount++]);
}

// The names are written only when the object does not have them yet. A nonzero tag must therefore
// determine both name and declaration completely: two calls with the same tag and different names
// would leave the old name in place.
template <class T>
T& TShader::AddDynamicUniform(uint64_t tag, std::string_view name, std::string_view declaration) {
  bool named;
  T& result = ReuseDynamicUniform<T>(tag, named);
  if (!named) SetDynamicUniformNames(result, name, declaration);
  return result;
}

void TShader::SetDynamicUniformNames(TDynamicUniform& uniform, std::string_view name, std::string_view declaration) {
  if (uniform.Name != name) uniform.Name.assign(name);
  if (uniform.Declaration != declaration) uniform.Declaration.assign(declaration);
}

// The declaration becomes part of the code and so goes into the feature key; the value does not,
// so shapes that differ only in values can share a program. An empty declaration means that the
// code declares the uniform itself, and nothing is recorded. Call it before the key is taken.
template <class T, class TValue>
T& TShader::AddOwnDynamicUniform(std::string_view name, std::string_view declaration, const TValue& value) {
  T& u = AddDynamicUniform<T>(0, name, declaration);
  u.Value = value;
  if (!declaration.empty()) {
    FFeatureKey.Operation(foDynamicUniform);
    FFeatureKey.AddText(declaration);
  }
  return u;
}

// The returned reference may be used to change the value later without affecting the key. After
// Clear the object returns to the pool and can be handed out for a different uniform, so the
// reference must not be kept beyond that.
TDynamicUniformSingle& TShader::AddDynamicUniformSingle(std::string_view name, std::string_view declaration,
                                                        float value) {
  return AddOwnDynamicUniform<TDynamicUniformSingle>(name, declaration, value);
}

TDynamicUniformVec3& TShader::AddDynamicUniformVec3(std::string_view name, std::string_view declaration,
                                                    const TVector3& value) {
  return AddOwnDynamicUniform<TDynamicUniformVec3>(name, declaration, value);
}

TDynamicUniformVec4& TShader::AddDynamicUniformVec4(std::string_view name, std::string_view declaration,
                                                    const TVector4& value) {
  return AddOwnDynamicUniform<TDynamicUniformVec4>(name, declaration, value);
}

TDynamicUniformMat4& TShader::AddDynamicUniformMat4(std::string_view name, std::string_view declaration,
                                                    const TMatrix4& value) {
  return AddOwnDynamicUniform<TDynamicUniformMat4>(name, declaration, value);
}

// ---------------------------------------------------------------------------------------------
// Feature calls

void TShader::EnableTexGen(int32_t textureUnit, TTexGeneration generation, bool transformToWorldSpace) {
  // The call is recorded in both pipelines. With fixed function the OpenGL state is set here at
  // once, while the shader code is written later by TextureCoordGen from the recorded calls.
  const bool fixedFunction = FixedFunctionPipeline();
  // Texture generation state belongs to the active texture unit, so the unit has to be selected
  // before the glTexGeni and glEnable calls.
  if (fixedFunction && GLFeatures->MultiTexturing) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
  switch (generation) {
    case TTexGeneration::tgSphere:
      if (fixedFunction) {
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
      }
      FNeedsTexGenNormals = true;
      break;
    case TTexGeneration::tgNormal:
    case TTexGeneration::tgReflection:
      if (fixedFunction) {
        const GLint mode = generation == TTexGeneration::tgNormal ? GL_NORMAL_MAP : GL_REFLECTION_MAP;
        for (GLenum c : {GL_S, GL_T, GL_R}) glTexGeni(c, GL_TEXTURE_GEN_MODE, mode);
        for (GLenum c : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) glEnable(c);
      }
      FNeedsTexGenNormals = true;
      break;
    case TTexGeneration::tgMirrorPlane:
      // Mirror coordinates need the inverse camera matrix and a define that
      // DefineGeometryAndDriverFlags adds to the vertex code. Their values come from
      // MirrorPlaneUniforms in SetDynamicUniforms.
      FNeedsMirrorPlaneTexCoords = true;
      FNeedsCameraInverseMatrix = true;
      break;
  }
  FTexGenCalls.push_back({textureUnit, false, generation, transformToWorldSpace, {}, {}});
  // Adding 1 keeps zero values from vanishing: generation 0 on unit 0 still contributes 1303 +
  // 1307 = 2610.
  FCodeHash.AddInteger((static_cast<int64_t>(generation) + 1) * 1303 + (static_cast<int64_t>(textureUnit) + 1) * 1307);
  if (transformToWorldSpace) {
    FNeedsCameraInverseMatrix = true;
    FCodeHash.AddInteger(263);
  }
  FFeatureKey.Operation(foTexGen);
  FFeatureKey.AddInteger(textureUnit);
  FFeatureKey.AddInteger(static_cast<int64_t>(generation));
  FFeatureKey.AddInteger(transformToWorldSpace);
}

namespace {

// The uniform of a texture-generation plane: "ostrel_EyePlaneS0" ...
TShortText TexGenPlaneName(int32_t textureUnit, TTexGenPlaneKind kind, TTexComponent component) {
  // Indexed by the component, so the letters must follow the order of TTexComponent. The same
  // holds for the swizzle letters in TextureCoordGen.
  static constexpr char UpperComponent[] = {'S', 'T', 'R', 'Q'};
  TShortText name;
  name << (kind == TTexGenPlaneKind::tpEye ? "ostrel_EyePlane"sv : "ostrel_ObjectPlane"sv)
       << UpperComponent[static_cast<size_t>(component)] << int64_t{textureUnit};
  return name;
}

}  // namespace

// The plane travels as a uniform and is not in the key, so it can change without a new program.
// Each kind has four components, hence the variant kind * 4 + component, which gives each plane of
// a unit its own tag.
void TShader::EnableTexGenPlanes(int32_t textureUnit, TTexGenPlaneKind kind, TTexComponent component,
                                 const TVector4& plane) {
  const auto c = static_cast<uint64_t>(component);
  bool named;
  TDynamicUniformVec4& uniform = ReuseDynamicUniform<TDynamicUniformVec4>(
      UniformTag(utTexGenPlane, textureUnit, static_cast<uint64_t>(kind) * 4 + c), named);
  if (!named) {
    const TShortText name = TexGenPlaneName(textureUnit, kind, component);
    TShortText declaration;
    declaration << "uniform vec4 "sv << name.View() << ';';
    SetDynamicUniformNames(uniform, name.View(), declaration.View());
  }
  uniform.Value = plane;
  FTexGenCalls.push_back({textureUnit, true, {}, false, kind, component});
  if (FixedFunctionPipeline()) {
    if (GLFeatures->MultiTexturing) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
    // The four GL_TEXTURE_GEN_* constants are consecutive, so the component can be added to the
    // first one.
    glEnable(GL_TEXTURE_GEN_S + static_cast<GLenum>(c));
  }
  FCodeHash.AddInteger((static_cast<int64_t>(textureUnit) + 1) * 1319 * (static_cast<int64_t>(kind) + 1) *
                       (static_cast<int64_t>(component) + 1));
  // Unit, kind and component are recorded separately because the product above is symmetric: for
  // one kind, unit 0 with component 1 and unit 1 with component 0 give the same number.
  FFeatureKey.Operation(foTexGenPlanes);
  FFeatureKey.AddInteger(textureUnit);
  FFeatureKey.AddInteger(static_cast<int64_t>(kind));
  FFeatureKey.AddInteger(static_cast<int64_t>(component));
}

// Writes only the calls that have not been written yet, so asking for the code repeatedly does not
// duplicate it. Component 1 of an eye plane on unit 0 gives "ostrel_TexCoord0.t =
// dot(ostrel_vertex_eye, ostrel_EyePlaneT0);". GLSL names the third coordinate p, since r already
// means red.
const std::string& TShader::TextureCoordGen() {
  static constexpr char Swizzle[] = {'s', 't', 'p', 'q'};
  std::string& code = FTextureCoordGen;
  for (; FTexGenCallsWritten < FTexGenCalls.size(); ++FTexGenCallsWritten) {
    const TTexGenCall& call = FTexGenCalls[FTexGenCallsWritten];
    AppendCoordinate(code, call.TextureUnit);
    if (call.Planes) {
      code += '.';
      code += Swizzle[static_cast<size_t>(call.Component)];
      code.append(" = dot("sv);
      code.append(call.Kind == TTexGenPlaneKind::tpEye ? "ostrel_vertex_eye"sv : "vertex_object"sv);
      code.append(", "sv);
      code.append(TexGenPlaneName(call.TextureUnit, call.Kind, call.Component).View());
      code.append(");\n"sv);
      continue;
    }
    switch (call.Generation) {
      case TTexGeneration::tgSphere:
        code.append(".st = ostrel_generate_tex_coords_sphere(ostrel_vertex_eye, ostrel_normal_eye);"sv);
        break;
      case TTexGeneration::tgNormal: code.append(".xyz = ostrel_normal_eye;\n"sv); break;
      case TTexGeneration::tgReflection:
        code.append(".xyz = -reflect(-vec3(ostrel_vertex_eye), ostrel_normal_eye);\n"sv);
        break;
      case TTexGeneration::tgMirrorPlane:
        code.append(".xyz = ostrel_generate_tex_coords_mirror_plane(ostrel_CameraInverseMatrix * ostrel_vertex_eye);\n"sv);
        break;
    }
    // The generated vector is a direction. Setting w to 0 keeps the translation of the inverse
    // camera matrix out of the result, so only the rotation to world space acts on it.
    if (call.TransformToWorldSpace) {
      AppendCoordinate(code, call.TextureUnit);
      code.append(".w = 0.0; "sv);
      AppendCoordinate(code, call.TextureUnit);
      code.append(" = ostrel_CameraInverseMatrix * "sv);
      AppendCoordinate(code, call.TextureUnit);
      code.append(";\n"sv);
    }
  }
  return code;
}

// In the shader pipeline there is no OpenGL state to undo, and the recorded calls go away with
// Clear. With fixed function all four coordinates are switched off, whichever of them had been
// enabled.
void TShader::DisableTexGen(int32_t textureUnit) {
  if (!FixedFunctionPipeline()) return;
  if (GLFeatures->MultiTexturing) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
  for (GLenum c : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q}) glDisable(c);
}

// EnableTextureTransform for the unit has to be called first: HasMatrixTransform is decided here
// from the units recorded so far, and it enters the feature key.
void TShader::EnableTexture(int32_t textureUnit, TTextureType textureType, TX3DNode* node, const TTextureEnv& env,
                            int32_t shadowMapSize, TX3DNode* shadowLight) {
  auto shader = std::make_unique<TTextureShader>();
  shader->TextureUnit = textureUnit;
  shader->TextureType = textureType;
  shader->Node = node;
  shader->Env = env;
  shader->ShadowMapSize = shadowMapSize;
  shader->ShadowLight = shadowLight;
  shader->Shader = this;
  if (textureType != TTextureType::ttShader) {
    shader->UniformName = "ostrel_texture_" + IntToStr(textureUnit);
    shader->UniformValue = textureUnit;
  }
  // On a driver with this defect a shadow map does without the texture matrix, even when one was
  // set for its unit.
  const bool buggyShadowMatrix =
      textureType == TTextureType::tt2DShadow && GLVersion && GLVersion->BuggyShaderShadowMap;
  if (!buggyShadowMatrix)
    for (int32_t unit : FTextureMatrixUnits)
      if (unit == textureUnit) shader->HasMatrixTransform = true;
  const bool effects = shader->HasEffects();
  if (textureType == TTextureType::tt2DShadow || textureType == TTextureType::ttShader || effects ||
      env.TextureFunction != TTextureEnv::tfNone)
    NeedsShaderPipeline = true;
  shader->PrepareHash(FCodeHash);
  FFeatureKey.Operation(foTexture);
  FFeatureKey.AddInteger(textureUnit);
  FFeatureKey.AddInteger(static_cast<int64_t>(textureType));
  FFeatureKey.AddInteger(shader->HasMatrixTransform);
  // The node matters for the code only when effects are attached to it. Without them a null goes
  // into the key, so shapes with different textures but equal settings can share one program.
  FFeatureKey.AddPointer(effects ? node : nullptr);
  FFeatureKey.AddInteger(shadowMapSize);
  FFeatureKey.AddPointer(shadowLight);
  for (size_t c = 0; c < 2; ++c) {
    FFeatureKey.AddInteger(env.Combine[c]);
    FFeatureKey.AddInteger(env.Argument0[c]);
    FFeatureKey.AddInteger(env.Argument1[c]);
    FFeatureKey.AddFloat(env.Scale[c]);
    FFeatureKey.AddInteger(env.Source[c]);
  }
  FFeatureKey.AddInteger(env.Disabled);
  FFeatureKey.AddInteger(env.TextureFunction);
  FFeatureKey.AddInteger(env.BlendAlphaSource);
  FTextureShaders.push_back(std::move(shader));

  if (FixedFunctionPipeline()) {
    if (GLFeatures->MultiTexturing) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
    switch (textureType) {
      case TTextureType::tt2D:
      case TTextureType::tt2DShadow:
        GLEnableTexture(TEnableTextureTarget::et2D);
        break;
      case TTextureType::ttCubeMap:
        GLEnableTexture(TEnableTextureTarget::etCubeMap);
        break;
      case TTextureType::tt3D:
        GLEnableTexture(TEnableTextureTarget::et3D);
        break;
      case TTextureType::ttShader:
        GLEnableTexture(TEnableTextureTarget::etNone);
        break;
    }
  }
}

// Only the unit enters the key, because the matrix itself is sent as a uniform. The recorded unit
// is read by EnableTexture and again when coordinate shaders are created.
void TShader::EnableTextureTransform(int32_t textureUnit, const TMatrix4& matrix) {
  bool named;
  TDynamicUniformMat4& uniform =
      ReuseDynamicUniform<TDynamicUniformMat4>(UniformTag(utTextureMatrix, textureUnit), named);
  if (!named) {
    TShortText name, declaration;
    name << "ostrel_TextureMatrix"sv << int64_t{textureUnit};
    declaration << "uniform mat4 "sv << name.View() << ';';
    SetDynamicUniformNames(uniform, name.View(), declaration.View());
  }
  uniform.Value = matrix;
  FTextureMatrixUnits.push_back(textureUnit);
  FCodeHash.AddInteger((static_cast<int64_t>(textureUnit) + 1) * 1973);
  FFeatureKey.Operation(foTextureTransform);
  FFeatureKey.AddInteger(textureUnit);
}

// With shaders the planes have to be numbered from 0 without gaps, because PlugClipPlanes
// generates the names ostrel_ClipPlane0 up to the count minus 1.
void TShader::EnableClipPlane(int32_t index, const TVector4& plane) {
  ++FClipPlanesCount;
  FCodeHash.AddInteger(2003);
  FFeatureKey.Operation(foClipPlane);
  FFeatureKey.AddInteger(index);
  if (FixedFunctionClipPlanes()) {
    if (GLFeatures) {
      // The plane is passed untransformed: OpenGL itself converts it with the modelview matrix
      // that is current at this call.
      GLClipPlane(GL_CLIP_PLANE0 + static_cast<uint32_t>(index),
                  TVector4Double(plane.Data[0], plane.Data[1], plane.Data[2], plane.Data[3]));
      glEnable(GL_CLIP_PLANE0 + static_cast<GLenum>(index));
    }
    return;
  }
  bool named;
  TDynamicUniformVec4& uniform = ReuseDynamicUniform<TDynamicUniformVec4>(UniformTag(utClipPlane, index), named);
  if (!named) {
    TShortText name;
    name << "ostrel_ClipPlane"sv << int64_t{index};
    // The declaration stays empty because PlugClipPlanes writes it together with the code that
    // uses the plane. Otherwise the uniform would be declared twice.
    SetDynamicUniformNames(uniform, name.View(), {});
  }
  // The generated code takes the dot product with the eye-space vertex, so the plane is brought
  // into eye space here. SceneModelView must already hold the matrix of this scene.
  uniform.Value = TransformPlane(plane, SceneModelView);
  // gl_ClipDistance has an effect only while the matching distance is enabled. With discard the
  // fragment code does the clipping, and no state is needed.
  if (!ClipPlanesByDiscard && GLFeatures) glEnable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(index));
}

void TShader::DisableClipPlane(int32_t index) {
  if (!GLFeatures) return;
  if (!FixedFunctionClipPlanes() && ClipPlanesByDiscard) return;
  // GL_CLIP_PLANE0 and GL_CLIP_DISTANCE0 have the same value, so this one call undoes both ways of
  // enabling.
  glDisable(GL_CLIP_PLANE0 + static_cast<GLenum>(index));
}

// The cutoff is written into the code as a literal by FragmentEnd, not sent as a uniform. It is
// therefore part of the hash and the key, and another cutoff means another program.
void TShader::EnableAlphaTest(float cutoff) {
  FAlphaCutoffs.push_back(cutoff);
  FCodeHash.AddInteger(2011);
  FCodeHash.AddFloat(cutoff, 2017);
  FFeatureKey.Operation(foAlphaTest);
  FFeatureKey.AddFloat(cutoff);
}

// Appends a test for each cutoff added since the last call. A cutoff of 0.5 yields "if
// (gl_FragColor.a < 0.5000)" followed by a discard.
const std::string& TShader::FragmentEnd() {
  for (; FAlphaCutoffsWritten < FAlphaCutoffs.size(); ++FAlphaCutoffsWritten) {
    FFragmentEnd.append("if (gl_FragColor.a < "sv);
    AppendFixedFour(FFragmentEnd, FAlphaCutoffs[FAlphaCutoffsWritten]);
    FFragmentEnd.append(")\n  discard;\n"sv);
  }
  return FFragmentEnd;
}

// With bmNone the fields are stored but neither hash nor key changes, so the call equals no call
// at all for the lookup. Otherwise the texture unit is recorded even though it is a uniform:
// SetInitialUniforms sends it just once after linking, so a shared program would keep the unit of
// the first shape.
void TShader::EnableBumpMapping(TBumpMapping mode, int32_t normalMapTextureUnit, int32_t normalMapCoordinatesId,
                                bool heightMapInAlpha, float parallaxScale) {
  FBumpMapping = mode;
  FBumpNormalMapTextureUnit = normalMapTextureUnit;
  FBumpNormalMapCoordinatesId = normalMapCoordinatesId;
  FBumpHeightMapInAlpha = heightMapInAlpha;
  FBumpParallaxScale = parallaxScale;
  if (mode == TBumpMapping::bmNone) return;
  NeedsShaderPipeline = true;
  FCodeHash.AddInteger(static_cast<int64_t>(mode) * 47 + static_cast<int64_t>(normalMapTextureUnit) * 373 +
                       static_cast<int64_t>(normalMapCoordinatesId) * 379 + static_cast<int64_t>(heightMapInAlpha) * 383);
  // The scale, too, is sent only once after linking, so shapes with different scales must not end
  // up with the same hash.
  FCodeHash.AddFloat(parallaxScale, 2203);
  FFeatureKey.Operation(foBumpMapping);
  FFeatureKey.AddInteger(static_cast<int64_t>(mode));
  FFeatureKey.AddInteger(normalMapTextureUnit);
  FFeatureKey.AddInteger(normalMapCoordinatesId);
  FFeatureKey.AddInteger(heightMapInAlpha);
}

// A second call for the same kind replaces the first one's settings. Sampler name and plug code go
// into the key as text because PlugSurfaceTextures inserts them into the fragment code.
void TShader::EnableSurfaceTexture(TSurfaceTexture which, int32_t textureUnit, int32_t textureCoordinatesId,
                                   const std::string& uniformName, const std::string& plugCode) {
  TSurfaceTextureShader& s = FSurfaceTextures[static_cast<size_t>(which)];
  FSurfaceTexturesEnabled = true;
  s.Enabled = true;
  s.TextureUnit = textureUnit;
  s.TextureCoordinatesId = textureCoordinatesId;
  s.UniformName = uniformName;
  s.PlugCode = plugCode;
  NeedsShaderPipeline = true;
  FCodeHash.AddInteger((static_cast<int64_t>(which) + 1) * 2063 *
                       ((static_cast<int64_t>(textureCoordinatesId) + 1) * 2081 + (static_cast<int64_t>(textureUnit) + 1) * 2069));
  FFeatureKey.Operation(foSurfaceTexture);
  FFeatureKey.AddInteger(static_cast<int64_t>(which));
  FFeatureKey.AddInteger(textureUnit);
  FFeatureKey.AddInteger(textureCoordinatesId);
  FFeatureKey.AddText(uniformName);
  FFeatureKey.AddText(plugCode);
}

// Type and coordinate source change the generated code and enter the key. Colour and distance or
// density are uniforms. Their declarations are left empty here, as PlugFog writes them along with
// the fog code.
void TShader::EnableFog(TFogType fogType, TFogCoordinateSource source, const TVector3& color, float linearEnd,
                        float expDensity) {
  FFogEnabled = true;
  FFogType = fogType;
  FFogCoordinateSource = source;
  FFogColor = color;
  FFogLinearEnd = linearEnd;
  FFogExpDensity = expDensity;
  if (fogType == TFogType::ftLinear)
    AddDynamicUniform<TDynamicUniformSingle>(UniformTag(utFogLinearEnd, 0), "ostrel_FogLinearEnd", {}).Value = linearEnd;
  else
    AddDynamicUniform<TDynamicUniformSingle>(UniformTag(utFogExpDensity, 0), "ostrel_FogExpDensity", {}).Value = expDensity;
  AddDynamicUniform<TDynamicUniformVec3>(UniformTag(utFogColor, 0), "ostrel_FogColor", {}).Value = color;
  FCodeHash.AddInteger((static_cast<int64_t>(fogType) + 1) * 67 + (static_cast<int64_t>(source) + 1) * 709);
  FFeatureKey.Operation(foFog);
  FFeatureKey.AddInteger(static_cast<int64_t>(fogType));
  FFeatureKey.AddInteger(static_cast<int64_t>(source));
}

// Overrides the type, source and values set by EnableFog but keeps its colour. It does not switch
// fog on, so without an earlier EnableFog no fog code is generated.
void TShader::ModifyFog(TFogType fogType, TFogCoordinateSource source, float linearEnd, float expDensity) {
  FFogType = fogType;
  FFogCoordinateSource = source;
  FFogLinearEnd = linearEnd;
  FFogExpDensity = expDensity;
  // The fog's value uniform follows the new type, so that the code of the new type gets its
  // value (no uniform is added).
  for (size_t i = 0; i < FDynamicUniformsCount; ++i) {
    TDynamicUniform& u = *FDynamicUniforms[i];
    if (u.Name != "ostrel_FogLinearEnd" && u.Name != "ostrel_FogExpDensity") continue;
    if (auto* single = dynamic_cast<TDynamicUniformSingle*>(&u)) {
      const bool linear = fogType == TFogType::ftLinear;
      single->Name = linear ? "ostrel_FogLinearEnd" : "ostrel_FogExpDensity";
      single->Value = linear ? linearEnd : expDensity;
      // The tag changes along with the name. If it stayed, a later shape asking for the old
      // purpose would get this object from the pool with the wrong name.
      FDynamicUniformTags[i] = UniformTag(linear ? utFogLinearEnd : utFogExpDensity, 0);
    }
  }
  FCodeHash.AddInteger((static_cast<int64_t>(source) + 1) * 433 + (static_cast<int64_t>(fogType) + 1) * 431);
  FFeatureKey.Operation(foModifyFog);
  FFeatureKey.AddInteger(static_cast<int64_t>(fogType));
  FFeatureKey.AddInteger(static_cast<int64_t>(source));
}

void TShader::EnableLighting() {
  FLightingEnabled = true;
  FCodeHash.AddInteger(7);
  FFeatureKey.Operation(foLighting);
}

// The light's node must not be null. RenderingCamera is copied now, so it has to be set
// beforehand; the lighting model is copied as well but refreshed by PlugLightingModel. Prepare
// adds the light's part to both the hash and the key.
void TShader::EnableLight(int32_t number, const TLightInstance& light) {
  auto shader = std::make_unique<TLightShader>();
  shader->Number = number;
  shader->Node = light.Node;
  shader->Light = light;
  shader->Shader = this;
  shader->RenderingCamera = RenderingCamera;
  shader->LightingModel = LightingModel;
  if (light.Node->FdEffects->Count() > 0) NeedsShaderPipeline = true;
  FFeatureKey.Operation(foLight);
  shader->Prepare(FCodeHash, FFeatureKey, number);
  // As with textures, the identity of the node matters only when it carries effects. Otherwise
  // equal lights can share a program.
  if (light.Node->FdEffects->Count() > 0) FFeatureKey.AddPointer(light.Node);
  FLightShaders.push_back(std::move(shader));
}

void TShader::EnableColorPerVertex(TColorPerVertexMode mode, TColorLayout type) {
  FColorPerVertexMode = mode;
  FColorPerVertexType = type;
  FCodeHash.AddInteger((static_cast<int64_t>(mode) + 1) * 29 + (static_cast<int64_t>(type) + 1) * 601);
  FFeatureKey.Operation(foColorPerVertex);
  FFeatureKey.AddInteger(static_cast<int64_t>(mode));
  FFeatureKey.AddInteger(static_cast<int64_t>(type));
}

// Takes the first ComposedShader whose language is GLSL. Shader nodes passed over before it are
// told that they are not selected; those after it are not visited. When none fits, the function
// returns before touching the source, so the templates stay in use.
bool TShader::EnableCustomShaderCode(const TMFNode* shaders, TX3DNode*& shaderNode) {
  shaderNode = nullptr;
  if (!shaders) return false;
  TComposedShaderNode* chosen = nullptr;
  for (TX3DNode* node : shaders->ItemsList()) {
    if (!node) continue;
    auto* composed = dynamic_cast<TComposedShaderNode*>(node);
    if (composed && GLSLLanguage(composed->FdLanguage->Value())) {
      chosen = composed;
      break;
    }
    if (auto* shader = dynamic_cast<TAbstractShaderNode*>(node)) SendBool(shader->EventIsSelected, false);
  }
  if (!chosen) return false;

  // The templates must be loaded before the lists are emptied, or a later EnsureSource would put
  // them back over the custom code. The geometry list is not cleared, so geometry parts are added
  // behind the geometry template.
  EnsureSource();
  FSource[TShaderType::stVertex].Clear();
  FSource[TShaderType::stFragment].Clear();
  for (TX3DNode* node : chosen->FdParts->ItemsList()) {
    auto* part = dynamic_cast<TShaderPartNode*>(node);
    if (!part) continue;
    const int32_t type = part->GetType();
    if (type < 0 || type > 2) continue;
    std::string contents = ShaderPartContents(part);
    if (contents.empty()) continue;
    FSource[static_cast<TShaderType>(type)].Add(contents);
    // Without this flag DefineGeometryAndDriverFlags would drop the geometry stage.
    if (static_cast<TShaderType>(type) == TShaderType::stGeometry) FPlugs.GeometryMainPresent = true;
  }
  SendBool(chosen->EventIsSelected, true);
  FUniformsNodes.Add(chosen);
  // Having a selected node also turns off the built-in lighting, shadow and tone mapping code
  // during assembly, since the custom code replaces the templates these belong to.
  FSelectedShaderNode = chosen;
  // Custom code need not contain the plug points of the templates, so their absence is not worth a
  // report.
  FPlugs.ReportMissingPlugs = false;
  NeedsShaderPipeline = true;
  FCodeHash.AddPointer(chosen);
  FFeatureKey.Operation(foCustomShader);
  FFeatureKey.AddPointer(chosen);
  shaderNode = chosen;
  return true;
}

// Only the pointer is kept, and the nodes are read again by AssembleSource. The list must
// therefore live, with the same nodes enabled, until the program is built. Disabled effects leave
// no trace in the key, so switching one on or off selects a different program.
void TShader::EnableAppearanceEffects(const TMFNode* effects) {
  FAppearanceEffects = effects;
  if (!effects || effects->ItemsList().Count() == 0) return;
  NeedsShaderPipeline = true;
  for (TX3DNode* node : effects->ItemsList())
    if (auto* effect = dynamic_cast<TEffectNode*>(node); effect && effect->FdEnabled->Value()) {
      FCodeHash.AddPointer(effect);
      FFeatureKey.Operation(foEffect);
      FFeatureKey.AddPointer(effect);
    }
}

// Works like EnableAppearanceEffects, and the list has to stay alive for the same reason. During
// assembly these effects are plugged after those of the appearance.
void TShader::EnableGroupEffects(const TX3DNodeList* effects) {
  FGroupEffects = effects;
  if (!effects || effects->Count() == 0) return;
  NeedsShaderPipeline = true;
  for (TX3DNode* node : *effects)
    if (auto* effect = dynamic_cast<TEffectNode*>(node); effect && effect->FdEnabled->Value()) {
      FCodeHash.AddPointer(effect);
      FFeatureKey.Operation(foEffect);
      FFeatureKey.AddPointer(effect);
    }
}

// The library is joined to the first fragment unit instead of becoming a unit of its own, because
// GLSL units are compiled separately and the effect's code has to see the library's declarations.
void TShader::EnableScreenEffect(std::string_view vertexCode, std::string_view libraryCode) {
  EnsureSource();
  FSource[TShaderType::stVertex].Insert(0, std::string(vertexCode));
  TOstrelStringList& fragment = FSource[TShaderType::stFragment];
  if (fragment.Count() > 0) fragment.SetStrings(0, std::string(libraryCode) + fragment[0]);
  else fragment.Add(std::string(libraryCode));
  FFeatureKey.Operation(foScreenEffect);
  FFeatureKey.AddText(vertexCode);
  FFeatureKey.AddText(libraryCode);
}

// ---------------------------------------------------------------------------------------------
// Plugs

void TShader::Plug(TShaderType type, std::string code, TShaderSource* completeCode, bool forwardDeclareInFinalShader) {
  // The templates must be in place first, as they hold the plug points that the code is looking
  // for.
  EnsureSource();
  FPlugs.Plug(type, std::move(code), completeCode, forwardDeclareInFinalShader);
}

bool TShader::InsertAtPlugPoint(TOstrelStringList& list, int64_t index, std::string_view marker,
                                std::string_view insertion, bool insertAtStartIfMissing) {
  EnsureSource();
  return FPlugs.InsertAtPlugPoint(list, index, marker, insertion, insertAtStartIfMissing);
}

// Other node types and disabled effects are skipped silently, an unknown language with a warning.
// Parts with an unusable type or no contents are left out one by one, and the rest of the effect
// is still plugged.
void TShader::AddEffectNode(TX3DNode* node, TShaderSource* completeCode, bool forwardDeclareInFinalShader) {
  auto* effect = dynamic_cast<TEffectNode*>(node);
  if (!effect || !effect->FdEnabled->Value()) return;
  const std::string& language = effect->FdLanguage->Value();
  if (!GLSLLanguage(language)) {
    LogWarning(Category, Format("Unknown shading language \"%s\" for Effect node", language));
    return;
  }
  for (TX3DNode* partNode : effect->FdParts->ItemsList()) {
    auto* part = dynamic_cast<TEffectPartNode*>(partNode);
    if (!part) continue;
    const int32_t type = part->FdType->EnumValue();
    if (type < 0 || type > 2) continue;
    std::string contents = ShaderPartContents(part);
    if (contents.empty()) continue;
    Plug(static_cast<TShaderType>(type), std::move(contents), completeCode, forwardDeclareInFinalShader);
  }
  // Registers the effect so that SetInitialUniforms binds its fields after linking. Effects that
  // were skipped above do not get this far.
  FUniformsNodes.Add(effect);
}

void TShader::PlugEffects(const TX3DNodeList& effects, TShaderSource* completeCode, bool forwardDeclareInFinalShader) {
  for (TX3DNode* node : effects) AddEffectNode(node, completeCode, forwardDeclareInFinalShader);
}

// Gives the first entry made for this node. When there is none, the output is set to null, so the
// caller does not keep an older value.
bool TLightShaders::Find(const TX3DNode* lightNode, TAbstractLightShader*& LightShader) const {
  for (const auto& light : *this)
    if (light->Node == lightNode) {
      LightShader = light.get();
      return true;
    }
  LightShader = nullptr;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Hash

void TShader::FinalizeHash() {
  // These settings are plain fields that can change at any time, so they are added last. A change
  // after this point is missed by the key, although assembly would still use it.
  FCodeHash.AddInteger(static_cast<int64_t>(ShadowSampling) * 1009);
  FCodeHash.AddInteger(static_cast<int64_t>(LightingModel) * 503);
  FCodeHash.AddInteger(static_cast<int64_t>(GammaCorrection) * 347);
  FCodeHash.AddInteger(static_cast<int64_t>(ToneMapping) * 331);
  FCodeHash.AddInteger(static_cast<int64_t>(MainTextureMapping) * 839);
  FFeatureKey.Operation(foFinalize);
  FFeatureKey.AddInteger(static_cast<int64_t>(ShadowSampling));
  FFeatureKey.AddInteger(static_cast<int64_t>(LightingModel));
  FFeatureKey.AddInteger(GammaCorrection);
  FFeatureKey.AddInteger(static_cast<int64_t>(ToneMapping));
  FFeatureKey.AddInteger(MainTextureMapping);
  // Settings that change the code without a feature call.
  FFeatureKey.AddInteger(ClipPlanesByDiscard);
  FFeatureKey.AddInteger(FixedFunctionClipPlanes());
  FCodeHashFinalized = true;
}

// The first request for the hash or the key closes it. The flag stays set until Clear, so repeated
// calls give the same result and do not add the settings again.
TShaderCodeHash TShader::CodeHash() {
  if (!FCodeHashFinalized) FinalizeHash();
  return FCodeHash;
}

// Carries the feature text next to the hash, so that two feature lists with the same sums still
// differ as keys. The text is copied, since the buffer is reused for the next shape.
TShaderProgramKey TShader::ProgramKey() {
  if (!FCodeHashFinalized) FinalizeHash();
  return {FCodeHash, std::string(FFeatureKey.Text())};
}

// ---------------------------------------------------------------------------------------------
// Assembly

void TShader::PlugLightingModel() {
  // The lighting calculation goes into the fragment unit with Phong shading and into the vertex
  // unit otherwise. Custom code is left untouched.
  TOstrelStringList& vertex = FSource[TShaderType::stVertex];
  TOstrelStringList& fragment = FSource[TShaderType::stFragment];
  if (vertex.Count() > 0 && fragment.Count() > 0 && !FSelectedShaderNode) {
    TOstrelStringList& list = FPhongShading ? fragment : vertex;
    std::string unit = list[0];
    ReplaceFirst(unit, "/* OSTREL-LIGHTING-MODEL */", CalculateLightingCode(LightingModel, FPhongShading));
    // The marker is put back behind the shared code, because PlugTextures still has to find it for
    // its own declarations.
    ReplaceFirst(unit, PlugDeclarationsMarker,
                 std::string(LightingModelSharedCode(LightingModel)) + std::string(PlugDeclarationsMarker));
    list.SetStrings(0, unit);
  }
  // LightingModel may have been set after EnableLight, so each light gets the final value before
  // its code is generated.
  for (const auto& light : FLightShaders) light->LightingModel = LightingModel;
}

// Adds a shader that handles coordinates without sampling a texture, but only for a unit that no
// entry covers yet. A second entry for a unit would produce its coordinate code twice.
void TShader::EnsureCoordinateShader(int32_t textureUnit) {
  for (const auto& shader : FTextureShaders)
    if (shader->TextureUnit == textureUnit) return;
  auto shader = std::make_unique<TTextureCoordinateShader>();
  shader->TextureUnit = textureUnit;
  for (int32_t unit : FTextureMatrixUnits)
    if (unit == textureUnit) shader->HasMatrixTransform = true;
  FTextureShaders.push_back(std::move(shader));
}

// Must run before PlugTextures, which collects the code pieces of this list. For example, a normal
// map that uses coordinates 1 while unit 1 has no texture needs an extra entry here, or
// ostrel_TexCoord1 would not be declared.
void TShader::CreateCoordinateShaders() {
  if (FBumpMapping != TBumpMapping::bmNone) EnsureCoordinateShader(FBumpNormalMapCoordinatesId);
  if (MainTextureMapping != -1) EnsureCoordinateShader(MainTextureMapping);
  for (const TSurfaceTextureShader& s : FSurfaceTextures)
    if (s.Enabled) EnsureCoordinateShader(s.TextureCoordinatesId);
  // Generated coordinates and texture matrices write the coordinates of their unit.
  for (const TTexGenCall& call : FTexGenCalls) EnsureCoordinateShader(call.TextureUnit);
  for (int32_t unit : FTextureMatrixUnits) EnsureCoordinateShader(unit);
}

void TShader::PlugClipPlanes() {
  if (FClipPlanesCount <= 0) return;
  const std::string header = "void PLUG_vertex_eye_space(const in vec4 vertex_eye, const in vec3 normal_eye)\n{\n";
  if (FixedFunctionClipPlanes()) {
    // OpenGL compares gl_ClipVertex with the planes given to GLClipPlane, so this path needs no
    // uniforms.
    Plug(TShaderType::stVertex, header + "  gl_ClipVertex = vertex_eye;\n}\n");
    return;
  }
  std::string count;
  AppendInt(count, FClipPlanesCount);
  std::string declarations, body, discards;
  for (int32_t i = 0; i < FClipPlanesCount; ++i) {
    std::string index, name = "ostrel_ClipPlane";
    AppendInt(index, i);
    name += index;
    declarations += "uniform vec4 " + name + ";\n";
    // The vertex shader writes one distance per plane into a varying, and fragments with a
    // negative interpolated distance are dropped. Both stages must declare the array with the same
    // size, which is why they share the text of the varying.
    if (ClipPlanesByDiscard) {
      body += "  ostrel_ClipDistance[" + index + "] = dot(" + name + ", vertex_eye);\n";
      discards += "  if (ostrel_ClipDistance[" + index + "] < 0.0) discard;\n";
    } else {
      body += "  gl_ClipDistance[" + index + "] = dot(" + name + ", vertex_eye);\n";
    }
  }
  if (!ClipPlanesByDiscard) {
    // gl_ClipDistance requires GLSL 1.30, hence the version line at the start of the plugged code.
    Plug(TShaderType::stVertex, "#version 130\n" + declarations + header + body + "}\n");
    return;
  }
  const std::string varying = "varying float ostrel_ClipDistance[" + count + "];\n";
  Plug(TShaderType::stVertex, varying + declarations + header + body + "}\n");
  Plug(TShaderType::stFragment, varying +
                                    "void PLUG_main_texture_apply(inout vec4 fragment_color, const in vec3 normal)\n{\n" +
                                    discards + "}\n");
}

void TShader::PlugTextures() {
  TTextureShaderPieces pieces;
  FTextureUniformsDeclared = true;
  for (const auto& shader : FTextureShaders) shader->Prepare(MainTextureMapping, pieces);

  PlugClipPlanes();

  TOstrelStringList& vertex = FSource[TShaderType::stVertex];
  TOstrelStringList& geometry = FSource[TShaderType::stGeometry];
  TOstrelStringList& fragment = FSource[TShaderType::stFragment];
  // The order of the three pieces matters: coordinates get their initial values, then generation
  // overwrites some of them, and finally the texture matrices act on the result.
  FPlugs.InsertAtPlugPoint(vertex, 0, "/* PLUG: vertex_eye_space",
                           pieces.TexCoordInitialize + TextureCoordGen() + pieces.TexCoordMatrix, false);
  FPlugs.InsertAtPlugPoint(fragment, 0, "/* PLUG: main_texture_apply", pieces.TextureColorDeclare + pieces.TextureApply,
                           false);
  FPlugs.InsertAtPlugPoint(fragment, 0, "/* PLUG: fragment_end", FragmentEnd(), false);
  FPlugs.InsertAtPlugPoint(geometry, 0, "/* PLUG-DECLARATIONS", pieces.GeometryDeclare, false);
  FPlugs.InsertAtPlugPoint(geometry, 0, "/* PLUG: geometry_vertex_set", pieces.GeometryVertexSet, false);
  FPlugs.InsertAtPlugPoint(geometry, 0, "/* PLUG: geometry_vertex_zero", pieces.GeometryVertexZero, false);
  FPlugs.InsertAtPlugPoint(geometry, 0, "/* PLUG: geometry_vertex_add", pieces.GeometryVertexAdd, false);

  const bool variance = ShadowSampling == TShadowSampling::ssVarianceShadowMaps;
  // This marker is missing from custom code that was not written for it. The sampler uniforms are
  // then not declared, and the cleared flag makes SetInitialUniforms skip them.
  if (FPlugs.InsertAtPlugPoint(fragment, 0, PlugDeclarationsMarker,
                               pieces.FragmentVaryingsDeclare + "\n" + pieces.UniformsDeclare + "\n" +
                                   std::string(ShadowFunctionDeclarations(variance)),
                               false)) {
    std::string declarations;
    // Only uniforms that carry a declaration are listed. The others are declared by the code that
    // uses them, such as the clip plane and fog plugs.
    for (size_t i = 0; i < FDynamicUniformsCount; ++i)
      if (!FDynamicUniforms[i]->Declaration.empty()) declarations += FDynamicUniforms[i]->Declaration + "\n";
    if (FNeedsCameraInverseMatrix) declarations += "uniform mat4 " + CameraInverseMatrixName() + ";\n";
    declarations += pieces.AttributesDeclare + "\n" + pieces.VertexVaryingsDeclare;
    if (!FPlugs.InsertAtPlugPoint(vertex, 0, PlugDeclarationsMarker, declarations, false)) FTextureUniformsDeclared = false;
  } else {
    FTextureUniformsDeclared = false;
  }

  if (fragment.Count() > 0 && !FSelectedShaderNode) {
    // The shadow and tone mapping functions are added as fragment units of their own. The first
    // unit reaches the shadow functions through the declarations inserted above.
    fragment.Add(ShadowMapFunctions(ShadowSampling));
    fragment.Add(std::string(ToneMappingCode()));
  }
}

// Does nothing for unlit shapes, custom code or a missing stage. FLightsPlugged then stays false,
// and SetInitialUniforms leaves the lights out.
void TShader::PlugLights() {
  FLightsPlugged = false;
  TOstrelStringList& vertex = FSource[TShaderType::stVertex];
  TOstrelStringList& fragment = FSource[TShaderType::stFragment];
  if (vertex.Count() == 0 || fragment.Count() == 0 || FSelectedShaderNode || !FLightingEnabled) return;
  for (TOstrelStringList* list : {&fragment, &vertex}) {
    std::string unit = (*list)[0];
    // LIT goes into both stages whichever of them does the lighting, as the templates of both
    // depend on it.
    InsertAtCodeStart(unit, "#define LIT\n");
    list->SetStrings(0, unit);
  }
  FLightsPlugged = true;
  const TShaderType type = FPhongShading ? TShaderType::stFragment : TShaderType::stVertex;
  for (const auto& light : FLightShaders) {
    TShaderSource& code = light->Code();
    // The first unit of a light's code is plugged with the shared lighting code in front, since it
    // becomes a separate unit that needs the same declarations.
    if (code[type].Count() > 0)
      Plug(type, std::string(LightingModelSharedCode(LightingModel)) + code[type][0]);
    FSource.Append(code, type);
  }
}

// The defines go to both stages, so that vertex and fragment code agree on whether colours are
// passed and how they are combined.
void TShader::DefineColorPerVertex() {
  if (FColorPerVertexType == clNone) return;
  const char* const mode =
      FColorPerVertexMode == TColorPerVertexMode::cmReplace ? "COLOR_PER_VERTEX_REPLACE" : "COLOR_PER_VERTEX_MODULATE";
  const char* const type = FColorPerVertexType == clRGB ? "COLOR_PER_VERTEX_RGB" : "COLOR_PER_VERTEX_RGB_ALPHA";
  for (const char* name : {"COLOR_PER_VERTEX", mode, type}) {
    AddDefine(FSource[TShaderType::stVertex], name);
    AddDefine(FSource[TShaderType::stFragment], name);
  }
}

void TShader::PlugCommonCode() {
  for (auto [type, code] : {std::pair{TShaderType::stVertex, VertexCommonCode()},
                            std::pair{TShaderType::stFragment, FragmentCommonCode()}}) {
    TOstrelStringList& list = FSource[type];
    if (list.Count() == 0) continue;
    std::string unit = list[0];
    ReplaceAll(unit, "/* OSTREL-COMMON-CODE */", code);
    list.SetStrings(0, unit);
  }
}

// Builds up in steps: basic normal mapping, then parallax, then self-shadowing. Each early return
// ends at the level that mode and textures allow. The two flags record which uniforms the code
// received, so that SetInitialUniforms sets just those.
void TShader::PlugBumpMapping() {
  if (FBumpMapping == TBumpMapping::bmNone) return;
  Plug(TShaderType::stVertex, std::string(BumpMappingVertexCode(TBumpMappingPiece::bpBasic)));
  std::string fragment(BumpMappingFragmentCode(TBumpMappingPiece::bpBasic));
  std::string id;
  AppendInt(id, FBumpNormalMapCoordinatesId);
  ReplaceAll(fragment, "<NormalMapTextureCoordinatesId>", id);
  Plug(TShaderType::stFragment, std::move(fragment));
  FNormalMapUniform = true;

  // Relies on the order of the TBumpMapping values: parallax and the steeper modes must come after
  // bmParallax. Without a height map in the alpha channel all of them fall back to basic normal
  // mapping.
  if (!FBumpHeightMapInAlpha || FBumpMapping < TBumpMapping::bmParallax) return;
  Plug(TShaderType::stVertex, std::string(BumpMappingVertexCode(TBumpMappingPiece::bpParallax)));
  std::string parallax(BumpMappingFragmentCode(TBumpMappingPiece::bpParallax));
  if (FBumpMapping == TBumpMapping::bmSteepParallax || FBumpMapping == TBumpMapping::bmSteepParallaxShadowing)
    parallax = "#define OSTREL_BUMP_MAPPING_PARALLAX_STEEP\n" + parallax;
  Plug(TShaderType::stFragment, std::move(parallax));
  FParallaxScaleUniform = true;

  // Self-shadowing works with the first light in the list and is left out when there is no light.
  // The define tells the code whether that light has a position or only a direction.
  if (FBumpMapping != TBumpMapping::bmSteepParallaxShadowing || FLightShaders.empty()) return;
  std::string vertex(BumpMappingVertexCode(TBumpMappingPiece::bpSteepParallaxShadowing));
  if (dynamic_cast<TAbstractPositionalLightNode*>(FLightShaders.front()->Node))
    vertex = "#define OSTREL_LIGHT0_POSITIONAL\n" + vertex;
  Plug(TShaderType::stVertex, std::move(vertex));
  Plug(TShaderType::stFragment, std::string(BumpMappingFragmentCode(TBumpMappingPiece::bpSteepParallaxShadowing)));
}

// With coordinates 2 the placeholder for the coordinate becomes "ostrel_TexCoord2".
// CreateCoordinateShaders has already made sure that this unit has an entry.
void TShader::PlugSurfaceTextures() {
  for (const TSurfaceTextureShader& s : FSurfaceTextures) {
    if (!s.Enabled) continue;
    // The material's plug code names the sampler and the coordinates as the prelude does.
    std::string piece = std::string(SurfaceTexturePrelude()) + s.PlugCode;
    std::string coordinate = "ostrel_TexCoord";
    AppendInt(coordinate, s.TextureCoordinatesId);
    ReplaceAll(piece, "{uniform_texture_name}", s.UniformName);
    ReplaceAll(piece, "{coord_name}", coordinate);
    Plug(TShaderType::stFragment, std::move(piece));
  }
}

// The camera looks along negative z in eye space, so -vertex_eye.z is a positive distance. With
// linear fog ending at 10, a distance of 5 mixes in 5 / 10 = 0.5 of the fog colour. With a density
// of 0.1, a distance of 10 gives 1 - exp(-1), about 0.63. The clamp keeps distances behind the
// camera or past the end within range.
void TShader::PlugFog() {
  if (!FFogEnabled) return;
  const bool linear = FFogType == TFogType::ftLinear;
  Plug(TShaderType::stVertex,
       std::string("attribute float ostrel_FogCoord;\n"
                   "varying float ostrel_FogFragCoord;\n"
                   "void PLUG_vertex_eye_space(const in vec4 vertex_eye, const in vec3 normal_eye)\n"
                   "{\n"
                   "  ostrel_FogFragCoord = ") +
           (FFogCoordinateSource == TFogCoordinateSource::fcDepth ? "-vertex_eye.z" : "ostrel_FogCoord") + ";\n}\n");
  Plug(TShaderType::stFragment,
       std::string("varying float ostrel_FogFragCoord;\n"
                   "uniform vec3 ostrel_FogColor;\n") +
           (linear ? "uniform float ostrel_FogLinearEnd;\n" : "uniform float ostrel_FogExpDensity;\n") +
           "void PLUG_fog_apply(inout vec4 fragment_color, const vec3 normal_eye_fragment)\n"
           "{\n"
           "  fragment_color.rgb = mix(fragment_color.rgb, ostrel_FogColor,\n"
           "    clamp(" +
           (linear ? "ostrel_FogFragCoord / ostrel_FogLinearEnd" : "1.0 - exp(-ostrel_FogExpDensity * ostrel_FogFragCoord)") +
           ", 0.0, 1.0));\n}\n");
}

// Runs after all plugging, because the define for geometry shaders has to reach each fragment
// unit, including those added by effects.
void TShader::DefineGeometryAndDriverFlags() {
  TOstrelStringList& vertex = FSource[TShaderType::stVertex];
  TOstrelStringList& geometry = FSource[TShaderType::stGeometry];
  TOstrelStringList& fragment = FSource[TShaderType::stFragment];

  if (FNeedsMirrorPlaneTexCoords) AddDefine(vertex, "OSTREL_NEEDS_MIRROR_PLANE_TEX_COORDS");

  if (FPlugs.GeometryMainPresent) {
    // At the start of each unit, so that the define precedes the declarations that the build
    // put before the declarations marker (the renamed texture-coordinate varyings among them).
    for (int64_t i = 0; i < fragment.Count(); ++i) {
      std::string unit = fragment[i];
      InsertAtCodeStart(unit, "#define HAS_GEOMETRY_SHADER\n");
      fragment.SetStrings(i, unit);
    }
    // The library is compiled apart from the main that declares the input primitive, and a
    // strict compiler refuses variable indexes into its unsized input arrays: they get the
    // size of the declared primitive.
    std::string size = GeometryInputSize(geometry);
    // With no declared primitive to go by, this driver family gets the length of the input array
    // as an expression. Elsewhere the placeholder is replaced by nothing, and the arrays stay
    // unsized.
    if (size.empty() && GLVersion && GLVersion->VendorType == TGLVendorType::gvATI) size = "gl_in.length()";
    for (int64_t i = 0; i < geometry.Count(); ++i) {
      std::string unit = geometry[i];
      ReplaceAll(unit, "OSTREL_GEOMETRY_INPUT_SIZE", size);
      geometry.SetStrings(i, unit);
    }
  } else {
    // The geometry template has no main of its own. Left in the list, it would make a geometry
    // stage that cannot link.
    geometry.Clear();
  }

  if (GLVersion) {
    if (GLVersion->BuggyGLSLFrontFacing) AddDefine(fragment, "OSTREL_BUGGY_FRONT_FACING");
    if (GLVersion->BuggyGLSLReadVarying) AddDefine(vertex, "OSTREL_BUGGY_GLSL_READ_VARYING");
    if (GLVersion->BuggyShaderBumpMappingNumSteps) AddDefine(fragment, "OSTREL_BUGGY_BUMP_MAPPING_NUM_STEPS");
  }

  if (GammaCorrection) AddDefine(fragment, "OSTREL_GAMMA_CORRECTION");
  switch (ToneMapping) {
    case TToneMapping::tmNone: break;
    case TToneMapping::tmUncharted:
      AddDefine(fragment, "OSTREL_TONE_MAPPING");
      AddDefine(fragment, "OSTREL_TONE_MAPPING_UNCHARTED");
      break;
    case TToneMapping::tmHejlRichard:
      AddDefine(fragment, "OSTREL_TONE_MAPPING");
      AddDefine(fragment, "OSTREL_TONE_MAPPING_HEJLRICHARD");
      break;
    case TToneMapping::tmACES:
      AddDefine(fragment, "OSTREL_TONE_MAPPING");
      AddDefine(fragment, "OSTREL_TONE_MAPPING_ACES");
      break;
  }
}

// Called after all plugging, so the log shows the final code. It works on copies and renames the
// plug markers there. Otherwise, pasting the text into a scene would offer the plug points again
// and code could be inserted twice.
void TShader::LogGeneratedCode(const std::string& shapeName) {
  std::string text = "# Generated shader code for shape " + shapeName + " by " + ApplicationName() + ".\n" +
                     "# To try this out, paste this inside Appearance node in VRML/X3D classic encoding.\n"
                     "shaders ComposedShader {\n"
                     "  language \"GLSL\"\n"
                     "  parts [\n";
  for (TShaderType type : ShaderTypes)
    for (const std::string& unit : FSource[type]) {
      std::string code = unit;
      ReplaceAll(code, "/* PLUG:", "/* ALREADY-PROCESSED-PLUG:");
      ReplaceAll(code, PlugDeclarationsMarker, "/* ALREADY-PROCESSED-PLUG-DECLARATIONS */");
      text += "    ShaderPart { type \"" + std::string(ShaderTypeX3DName(type)) + "\" url \"data:text/plain," +
              StringToX3DClassic(code, false) + "\"\n    }\n";
    }
  text += "  ]\n}\n";
  LogMultiline("Generated Shader", text);
}

// Runs once per Clear, since plugging twice would duplicate the code. The order counts: coordinate
// shaders before the textures that collect them, effects after the built-in code, and the geometry
// and driver defines when all units exist. Logging comes last to show the result.
const TShaderSource& TShader::AssembleSource(const std::string& shapeName) {
  EnsureSource();
  if (FAssembled) return FSource;
  FAssembled = true;
  PlugLightingModel();
  CreateCoordinateShaders();
  PlugTextures();
  PlugLights();
  DefineColorPerVertex();
  PlugCommonCode();
  PlugBumpMapping();
  PlugSurfaceTextures();
  PlugFog();
  if (FAppearanceEffects) PlugEffects(FAppearanceEffects->ItemsList(), nullptr, false);
  if (FGroupEffects) PlugEffects(*FGroupEffects, nullptr, false);
  DefineGeometryAndDriverFlags();
  if (LogGeneratedShaders) LogGeneratedCode(shapeName);
  // OpenGL cannot make a useful program from nothing, so this is reported as a GLSL error, which
  // LinkShaderProgram answers with the fallback program.
  if (FSource[TShaderType::stVertex].Count() == 0 && FSource[TShaderType::stFragment].Count() == 0)
    throw EGLSLError("No vertex and no fragment shader for GLSL program");
  return FSource;
}

// ---------------------------------------------------------------------------------------------
// Program side

void TShader::BuildAndLinkProgram(TGLSLProgram& program, const std::string& shapeName) {
  AssembleSource(shapeName);
  auto* selected = dynamic_cast<TAbstractShaderNode*>(FSelectedShaderNode);
  try {
    for (TShaderType type : ShaderTypes)
      for (const std::string& unit : FSource[type]) program.AttachShader(type, unit);
    program.Link();
  } catch (...) {
    if (selected) SendBool(selected->EventIsValid, false);
    throw;
  }
  if (selected) SendBool(selected->EventIsValid, true);
  // Compilers remove uniforms that do not affect the output, so a missing name is normal from here
  // on and must not raise an error.
  program.UniformMissing = TUniformMissing::umIgnore;
  SetInitialUniforms(program);
}

// The fallback uses none of the shape's recorded features. Ignoring missing uniforms lets
// SetDynamicUniforms run on it all the same, although it has few or none of the names.
void TShader::LinkFallbackProgram(TGLSLProgram& program) {
  program.AttachVertexShader(FallbackVertexShader());
  program.AttachFragmentShader(FallbackFragmentShader());
  program.Link();
  program.UniformMissing = TUniformMissing::umIgnore;
  if (LogGeneratedShaders) LogMultiline("Using Fallback GLSL shaders", FallbackVertexShader());
}

// Sends what stays fixed for the life of the program, mainly sampler units. This happens once, so
// any value sent here that differs between shapes must be part of the key.
void TShader::SetInitialUniforms(TGLSLProgram& program) {
  program.Enable();
  if (FTextureUniformsDeclared)
    for (const auto& shader : FTextureShaders) shader->SetInitialUniforms(program);
  if (FNormalMapUniform)
    program.FindUniform("ostrel_normal_map", TUniformMissing::umIgnore).SetValueInt(FBumpNormalMapTextureUnit);
  if (FParallaxScaleUniform)
    program.FindUniform("ostrel_parallax_bm_scale", TUniformMissing::umIgnore).SetValueFloat(FBumpParallaxScale);
  for (const TSurfaceTextureShader& s : FSurfaceTextures)
    if (s.Enabled) program.FindUniform(s.UniformName, TUniformMissing::umIgnore).SetValueInt(s.TextureUnit);
  // Only this program class can bind the fields of nodes to uniforms. The custom shader and the
  // plugged effects were gathered in FUniformsNodes for it.
  if (auto* shapeProgram = dynamic_cast<TX3DShaderProgram*>(&program)) shapeProgram->BindUniforms(FUniformsNodes, false);
  if (FLightsPlugged)
    for (const auto& light : FLightShaders) light->SetInitialUniforms(program);
  program.Disable();
}

// Sends the values of the current shape, also to a program that was linked for another shape with
// the same key. Unlike SetInitialUniforms it does not enable the program; that is left to the
// caller.
void TShader::SetDynamicUniforms(TGLSLProgram& program) {
  for (const auto& light : FLightShaders) light->SetUniforms(program);
  for (size_t i = 0; i < FDynamicUniformsCount; ++i) FDynamicUniforms[i]->SetUniform(program);
  if (FNeedsCameraInverseMatrix && RenderingCamera)
    program.SetUniformMat4(CameraInverseMatrixName(), RenderingCamera->InverseMatrix());
  // MirrorPlaneUniforms is only borrowed, so what it points to must still exist at this call.
  // Without it the mirror uniforms keep their earlier values.
  if (FNeedsMirrorPlaneTexCoords && MirrorPlaneUniforms) {
    static const std::string plane = "ostrel_NormalizedPlane", position = "ostrel_CameraPositionOnPlane",
                             side = "ostrel_CameraSide", up = "ostrel_CameraUp", frustum = "ostrel_FrustumDimensions";
    const TMirrorPlaneUniforms& m = *MirrorPlaneUniforms;
    program.SetUniformVec4(plane, m.NormalizedPlane);
    program.SetUniformVec3(position, m.CameraPositionOnPlane);
    program.SetUniformVec3(side, m.CameraSide);
    program.SetUniformVec3(up, m.CameraUp);
    program.SetUniformVec4(frustum, TVector4(m.FrustumDimensions.Left, m.FrustumDimensions.Bottom,
                                             m.FrustumDimensions.Width, m.FrustumDimensions.Height));
  }
}

// Tries the shape's own program first, then the plain fallback. GLSL errors turn into warnings,
// while other exceptions pass through. Null means that no program could be made, or that fixed
// function can draw the shape instead.
std::unique_ptr<TGLSLProgram> LinkShaderProgram(TShader& shader, const std::string& shapeName,
                                                const std::function<std::unique_ptr<TGLSLProgram>()>& createProgram) {
  std::unique_ptr<TGLSLProgram> program;
  try {
    program = createProgram();
    shader.BuildAndLinkProgram(*program, shapeName);
    return program;
  } catch (const EGLSLError& e) {
    // The failed program is destroyed before the fallback is attempted, which starts from a fresh
    // one without the broken shaders attached.
    program.reset();
    LogWarning(Category, Format("Cannot use GLSL shader for shape \"%s\": %s", shapeName, e.Message()));
  }
  // Where fixed function exists it is preferred to the fallback shaders. Without GLFeatures there
  // is no information about the context, so no second attempt is made.
  if (!GLFeatures || GLFeatures->EnableFixedFunction) return nullptr;
  try {
    program = createProgram();
    shader.LinkFallbackProgram(*program);
    return program;
  } catch (const EGLSLError& e) {
    LogWarning(Category, Format("Cannot use even fallback GLSL shader for shape \"%s\": %s", shapeName, e.Message()));
  }
  return nullptr;
}

}  // namespace ostrel
