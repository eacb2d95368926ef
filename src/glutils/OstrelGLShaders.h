// GLSL programs: compiling and attaching vertex, geometry and fragment shaders, linking,
// finding uniforms and attributes by name (cached per program), setting uniform values,
// enabling vertex-attribute arrays, and a diagnostic text. Every operation works through
// OpenGL 2.0 core or the ARB shader-object extensions, as GLFeatures.ShadersSupport says
// at the program's construction. A context must be current for every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelStructList.h"
#include "base/OstrelVectorLists.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// None, Extension or Standard (defined with the features in glutils/OstrelGLUtils.h).
enum class TGLSupport;

OSTREL_DECLARE_EXCEPTION(EGLSLError, Exception);
OSTREL_DECLARE_EXCEPTION(EGLSLShaderCompileError, EGLSLError);
OSTREL_DECLARE_EXCEPTION(EGLSLProgramLinkError, EGLSLError);
OSTREL_DECLARE_EXCEPTION(EGLSLAttributeNotFound, EGLSLError);
OSTREL_DECLARE_EXCEPTION(EGLSLUniformInvalid, EGLSLError);
OSTREL_DECLARE_EXCEPTION(EGLSLUniformNotFound, EGLSLUniformInvalid);

// What a failed uniform lookup does: log a warning (category "GLSL"), raise
// EGLSLUniformNotFound, or nothing.
enum class TUniformMissing { umWarning, umException, umIgnore };

enum class TShaderType { stVertex, stGeometry, stFragment };
// "Vertex", "Geometry", "Fragment".
std::string ShaderTypeName(TShaderType value);

// When true, a successful link logs the program's DebugInfo (category "GLSL"). Default false.
extern bool ShaderLogging;

class TGLSLProgram;

// A uniform of a program found by name; Location -1 when absent, and then every setter does
// nothing. Setters make the owner the current program first.
struct TGLSLUniform {
  TGLSLProgram* Owner = nullptr;
  std::string Name;
  int32_t Location = -1;

  // The record (null, "", -1).
  static TGLSLUniform NotFound() { return {}; }

  // One setter per value type: glUniform1i (0 or 1), glUniform1i, glUniform1f, glUniform2fv,
  // glUniform3fv, glUniform4fv, glUniformMatrix3fv, glUniformMatrix4fv (count 1, not
  // transposed), or the ARB forms of the same calls with the extension's shaders.
  void SetValueBool(bool value) const;
  void SetValueInt(int32_t value) const;
  void SetValueFloat(float value) const;
  void SetValueVec2(const TVector2& value) const;
  void SetValueVec3(const TVector3& value) const;
  void SetValueVec4(const TVector4& value) const;
  void SetValueMat3(const TMatrix3& value) const;
  void SetValueMat4(const TMatrix4& value) const;
  // Lists: one call with the list's count (Booleans go as 0/1 integers).
  void SetValueBoolList(const TBooleanList& value) const;
  void SetValueIntList(const TLongIntList& value) const;
  void SetValueFloatList(const TSingleList& value) const;
  void SetValueVec2List(const TVector2List& value) const;
  void SetValueVec3List(const TVector3List& value) const;
  void SetValueVec4List(const TVector4List& value) const;
  void SetValueMat3List(const TMatrix3List& value) const;
  void SetValueMat4List(const TMatrix4List& value) const;

  // The setters above by the value's type. Any other arithmetic value converts to the
  // uniform's type: a floating-point one to float (SetValueFloat), an integer to a 32-bit
  // signed one (SetValueInt; EGLSLUniformInvalid when it does not fit). A pointer (a string
  // literal among them) does not compile.
  void SetValue(bool value) const { SetValueBool(value); }
  void SetValue(int32_t value) const { SetValueInt(value); }
  void SetValue(float value) const { SetValueFloat(value); }
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int32_t> &&
             !std::is_same_v<T, float>)
  void SetValue(T value) const {
    if constexpr (std::is_floating_point_v<T>) {
      SetValueFloat(static_cast<float>(value));
    } else {
      if (Location != -1 && !std::in_range<int32_t>(value)) RaiseIntegerOutOfRange(std::to_string(value));
      SetValueInt(static_cast<int32_t>(value));
    }
  }
  template <class T>
  void SetValue(T* value) const = delete;
  void SetValue(std::nullptr_t) const = delete;
  void SetValue(const TVector2& value) const { SetValueVec2(value); }
  void SetValue(const TVector3& value) const { SetValueVec3(value); }
  void SetValue(const TVector4& value) const { SetValueVec4(value); }
  void SetValue(const TMatrix3& value) const { SetValueMat3(value); }
  void SetValue(const TMatrix4& value) const { SetValueMat4(value); }
  void SetValue(const TBooleanList& value) const { SetValueBoolList(value); }
  void SetValue(const TLongIntList& value) const { SetValueIntList(value); }
  void SetValue(const TSingleList& value) const { SetValueFloatList(value); }
  void SetValue(const TVector2List& value) const { SetValueVec2List(value); }
  void SetValue(const TVector3List& value) const { SetValueVec3List(value); }
  void SetValue(const TVector4List& value) const { SetValueVec4List(value); }
  void SetValue(const TMatrix3List& value) const { SetValueMat3List(value); }
  void SetValue(const TMatrix4List& value) const { SetValueMat4List(value); }

private:
  // EGLSLUniformInvalid "Value V does not fit the integer uniform "N"".
  [[noreturn]] void RaiseIntegerOutOfRange(const std::string& valueText) const;
};

// A vertex attribute of a program found by name; Location -1 when absent, and then
// EnableArray and DisableArray do nothing.
struct TGLSLAttribute {
  TGLSLProgram* Owner = nullptr;
  std::string Name;
  int32_t Location = -1;
  // Which of Location + 0 .. Location + 3 were enabled through this record.
  bool EnabledOffsets[4] = {false, false, false, false};

  // Makes the owner current, enables location Location + locationOffset (0..3) and points it
  // at `offset`: a byte offset into the bound array buffer, or a client address when none is
  // bound.
  void EnableArray(int32_t locationOffset, int32_t size, uint32_t type, bool normalized,
                   int32_t stride, uintptr_t offset);
  // GL_FLOAT, not normalized, 1 / 2 / 3 / 4 components at location offset 0.
  void EnableArrayFloat(int32_t stride, uintptr_t offset);
  void EnableArrayVec2(int32_t stride, uintptr_t offset);
  void EnableArrayVec3(int32_t stride, uintptr_t offset);
  void EnableArrayVec4(int32_t stride, uintptr_t offset);
  // Three (four) locations of 3 (4) floats at byte offsets +0, +12, +24 (+0, +16, +32, +48).
  void EnableArrayMat3(int32_t stride, uintptr_t offset);
  void EnableArrayMat4(int32_t stride, uintptr_t offset);
  // Disables every location marked in EnabledOffsets (the marks stay).
  void DisableArray();
};

// One GLSL program object. Create, attach shaders, Link, then look up, enable, set and draw.
// The program belongs to the context current at its creation and must be freed while it is
// current; freeing it while it is a render context's current program switches programs off
// first.
class TGLSLProgram : public TObject {
  OSTREL_CLASS(TGLSLProgram, TObject)
public:
  // Raises EGLSLError "Cannot create GLSL shader program" without GLSL support or when the
  // program object cannot be created.
  TGLSLProgram();
  // Detaches and deletes the shaders, deletes the program.
  ~TGLSLProgram() override;

  // Compiles `source` as a shader of `type` and attaches it. Raises EGLSLShaderCompileError
  // "<Type> shader not compiled:" CR LF <info log>, or "Geometry shaders not supported by
  // your OpenGL version" for a geometry shader without OpenGL 3.2 core GLSL.
  void AttachShader(TShaderType type, std::string_view source);
  // One shader per entry, in order.
  void AttachShader(TShaderType type, const std::vector<std::string>& sources);
  void AttachVertexShader(std::string_view source) { AttachShader(TShaderType::stVertex, source); }
  void AttachFragmentShader(std::string_view source) { AttachShader(TShaderType::stFragment, source); }
  void AttachGeometryShader(std::string_view source) { AttachShader(TShaderType::stGeometry, source); }

  // Raises EGLSLProgramLinkError "GLSL shader program not linked:" CR LF <info log>.
  virtual void Link();
  // Descendants set their own uniforms before drawing and answer false when they cannot;
  // true here.
  virtual bool Usable(void* data);

  // Makes this program current through the render context / switches programs off.
  void Enable();
  void Disable();
  // Makes `program` current at the OpenGL level (null: none); nothing without GLSL.
  static void UseProgram(TGLSLProgram* program);

  // The uniform `name`, its location cached (absent ones too). An absent uniform gives
  // Location -1 and is reported by `missing` each time: a warning "Uniform variable "N" not
  // found (or not used) in the shader source code", EGLSLUniformNotFound with that text, or
  // nothing.
  TGLSLUniform FindUniform(const std::string& name, TUniformMissing missing);
  // The same record as FindUniform, without copying it: valid while the program lives.
  const TGLSLUniform& Uniform(const std::string& name, TUniformMissing missing);
  TGLSLUniform FindUniform(const std::string& name) { return FindUniform(name, UniformMissing); }
  // FindUniform with UniformMissing (umException when forceException), then the setter of
  // the value's type (TGLSLUniform::SetValue: the same conversions, and no pointers).
  template <class V>
    requires requires(const TGLSLUniform& uniform, const V& value) { uniform.SetValue(value); }
  void SetUniform(const std::string& name, const V& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValue(value);
  }
  // The same for one type each.
  void SetUniformBool(const std::string& name, bool value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueBool(value);
  }
  void SetUniformInt(const std::string& name, int32_t value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueInt(value);
  }
  void SetUniformFloat(const std::string& name, float value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueFloat(value);
  }
  void SetUniformVec2(const std::string& name, const TVector2& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueVec2(value);
  }
  void SetUniformVec3(const std::string& name, const TVector3& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueVec3(value);
  }
  void SetUniformVec4(const std::string& name, const TVector4& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueVec4(value);
  }
  void SetUniformMat3(const std::string& name, const TMatrix3& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueMat3(value);
  }
  void SetUniformMat4(const std::string& name, const TMatrix4& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueMat4(value);
  }
  void SetUniformBoolList(const std::string& name, const TBooleanList& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueBoolList(value);
  }
  void SetUniformIntList(const std::string& name, const TLongIntList& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueIntList(value);
  }
  void SetUniformFloatList(const std::string& name, const TSingleList& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueFloatList(value);
  }
  void SetUniformVec2List(const std::string& name, const TVector2List& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueVec2List(value);
  }
  void SetUniformVec3List(const std::string& name, const TVector3List& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueVec3List(value);
  }
  void SetUniformVec4List(const std::string& name, const TVector4List& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueVec4List(value);
  }
  void SetUniformMat3List(const std::string& name, const TMatrix3List& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueMat3List(value);
  }
  void SetUniformMat4List(const std::string& name, const TMatrix4List& value, bool forceException = false) {
    UniformToSet(name, forceException).SetValueMat4List(value);
  }

  // The attribute `name` (cached; Location -1 silently when absent).
  TGLSLAttribute FindAttribute(const std::string& name);
  // Raises EGLSLAttributeNotFound "Attribute variable "N" not found" when absent.
  TGLSLAttribute Attribute(const std::string& name);

  // Support, active uniforms and attributes, the shader and program info logs and whether
  // the program runs in hardware, lines joined by CR LF.
  std::string DebugInfo();
  // "  Name: %s, type: %s, size: %d" lines. Raises EOpenGLError when the count query fails
  // with anything but GL_INVALID_ENUM (which gives one explanatory line).
  std::string GetActiveUniforms();
  std::string GetActiveAttribs();
  // The program info log does not say that it runs in software.
  bool RunningInHardware();
  // The program's info log (every NUL, the terminator included, becomes CR LF).
  std::string ProgramInfoLog();

  TGLSupport Support() const { return FSupport; }
  uint32_t ProgramId() const { return FProgramId; }
  // Shader names attached so far, in attach order.
  const std::vector<uint32_t>& ShaderIds() const { return FShaderIds; }
  // The default of FindUniform; umException after construction.
  TUniformMissing UniformMissing = TUniformMissing::umException;
  // When true, the single-value setters (bool, int, float, vectors, matrices; not the lists)
  // send a value only when its bytes differ from the last value sent to that uniform; Link
  // forgets the values. For programs whose uniforms change only through these setters.
  // False after construction.
  bool CacheUniformValues = false;
  // False when `size` bytes at `value` are what was last sent to `location`; otherwise
  // remembers them and answers true (always true for a location the cache does not keep).
  bool UniformValueChanged(int32_t location, const void* value, size_t size);

private:
  const TGLSLUniform& UniformToSet(const std::string& name, bool forceException) {
    return Uniform(name, forceException ? TUniformMissing::umException : UniformMissing);
  }
  uint32_t CompileShader(TShaderType type, std::string_view source);
  std::string ShaderInfoLog(uint32_t shader);
  std::string ActiveList(bool uniforms);

  TGLSupport FSupport;
  uint32_t FProgramId = 0;
  std::vector<uint32_t> FShaderIds;
  // The uniforms looked up so far (absent ones too), by name.
  std::unordered_map<std::string, TGLSLUniform> FUniforms;
  std::unordered_map<std::string, int32_t> FAttributeLocations;
  struct TSentUniform {
    uint8_t Size = 0;
    alignas(4) uint8_t Data[64];
  };
  // By location; a value of size 0 is not known.
  std::vector<TSentUniform> FSentUniforms;
};

// The name of a GLSL type value ("FLOAT_VEC3", "SAMPLER_2D" ...), or "Unrecognized uniform
// type "N"".
std::string GLSLTypeName(uint32_t type);

}  // namespace ostrel
