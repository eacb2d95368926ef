/*
 * Wraps OpenGL shader programs, choosing between the core calls and the ARB shader-object calls by
 * the support value each program stores when it is constructed. Sources are compiled and attached
 * first, then linked; after that, uniform and attribute locations are looked up by name and kept
 * in per-program maps. Uniform setters are methods of the looked-up record: they make its owner
 * program current and then send the value, optionally skipping single values whose bytes were
 * already sent. Attribute records point vertex arrays at buffer data and remember which locations
 * they enabled, so that the same record can disable them. The remaining code turns info logs and
 * lists of active variables into text, which also serves the error messages for failed compiling
 * and linking.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelGLShaders.h"

#include <cstring>

#include "base/OstrelLog.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel {

// Read after each successful link, so a change affects later links only.
bool ShaderLogging = false;

namespace {

const char* const NL = "\r\n";

// Picks the call family throughout the program's methods. A false result means core calls: a
// constructed program cannot have gsNone, because its constructor throws in that case.
bool Arb(TGLSupport s) { return s == TGLSupport::gsExtension; }

// Every NUL of the log (its terminator included) becomes CR LF.
std::string LogFromBuffer(const std::vector<char>& buffer) {
  // The 8 spare characters cover the growth from up to eight NULs, since each one turns into two
  // characters. A buffer holding "ab" and its terminator gives "ab" CR LF, so a non-empty log ends
  // with a line break.
  std::string s;
  s.reserve(buffer.size() + 8);
  for (char c : buffer) {
    if (c == '\0') s += NL;
    else s += c;
  }
  return s;
}

GLenum ShaderGLType(TShaderType type) {
  switch (type) {
    case TShaderType::stVertex: return GL_VERTEX_SHADER;
    case TShaderType::stGeometry: return GL_GEOMETRY_SHADER;
    case TShaderType::stFragment: return GL_FRAGMENT_SHADER;
  }
  // Reached only by a value outside the enumeration, which is then treated as a vertex shader;
  // ShaderTypeName falls back the same way.
  return GL_VERTEX_SHADER;
}

}  // namespace

std::string ShaderTypeName(TShaderType value) {
  switch (value) {
    case TShaderType::stVertex: return "Vertex";
    case TShaderType::stGeometry: return "Geometry";
    case TShaderType::stFragment: return "Fragment";
  }
  return "Vertex";
}

std::string GLSLTypeName(uint32_t type) {
  switch (type) {
    case GL_INT: return "INT";
    case GL_FLOAT: return "FLOAT";
    case GL_FLOAT_VEC2: return "FLOAT_VEC2";
    case GL_FLOAT_VEC3: return "FLOAT_VEC3";
    case GL_FLOAT_VEC4: return "FLOAT_VEC4";
    case GL_INT_VEC2: return "INT_VEC2";
    case GL_INT_VEC3: return "INT_VEC3";
    case GL_INT_VEC4: return "INT_VEC4";
    case GL_BOOL: return "BOOL";
    case GL_BOOL_VEC2: return "BOOL_VEC2";
    case GL_BOOL_VEC3: return "BOOL_VEC3";
    case GL_BOOL_VEC4: return "BOOL_VEC4";
    case GL_FLOAT_MAT2: return "FLOAT_MAT2";
    case GL_FLOAT_MAT3: return "FLOAT_MAT3";
    case GL_FLOAT_MAT4: return "FLOAT_MAT4";
    case GL_SAMPLER_1D: return "SAMPLER_1D";
    case GL_SAMPLER_2D: return "SAMPLER_2D";
    case GL_SAMPLER_3D: return "SAMPLER_3D";
    case GL_SAMPLER_CUBE: return "SAMPLER_CUBE";
    case GL_SAMPLER_1D_SHADOW: return "SAMPLER_1D_SHADOW";
    case GL_SAMPLER_2D_SHADOW: return "SAMPLER_2D_SHADOW";
    case GL_SAMPLER_2D_RECT: return "SAMPLER_2D_RECT";
    case GL_SAMPLER_2D_RECT_SHADOW: return "SAMPLER_2D_RECT_SHADOW";
    case GL_FLOAT_MAT2x3: return "FLOAT_MAT2x3";
    case GL_FLOAT_MAT2x4: return "FLOAT_MAT2x4";
    case GL_FLOAT_MAT3x2: return "FLOAT_MAT3x2";
    case GL_FLOAT_MAT3x4: return "FLOAT_MAT3x4";
    case GL_FLOAT_MAT4x2: return "FLOAT_MAT4x2";
    case GL_FLOAT_MAT4x3: return "FLOAT_MAT4x3";
    case GL_INT_SAMPLER_2D_RECT: return "INT_SAMPLER_2D_RECT";
    case GL_UNSIGNED_INT_SAMPLER_2D_RECT: return "UNSIGNED_INT_SAMPLER_2D_RECT";
    case GL_SAMPLER_2D_MULTISAMPLE: return "SAMPLER_2D_MULTISAMPLE";
    // Types not listed above are shown by number, so an unsigned integer (GL_UNSIGNED_INT, 0x1405)
    // gives 5125. The text says "uniform" for attributes too, because ActiveList uses this
    // function for both.
    default: return Format("Unrecognized uniform type \"%d\"", type);
  }
}

// ---------------------------------------------------------------------------------------------
// Program life cycle

TGLSLProgram::TGLSLProgram()
    : FSupport(GLFeatures ? GLFeatures->ShadersSupport : TGLSupport::gsNone) {
  // Without GLSL support the id keeps its initial 0, the same value OpenGL returns when creation
  // fails, so the one test below covers both cases. The destructor does not run after that throw,
  // and there is no object to delete by then.
  switch (FSupport) {
    case TGLSupport::gsExtension: FProgramId = glCreateProgramObjectARB(); break;
    case TGLSupport::gsStandard: FProgramId = glCreateProgram(); break;
    case TGLSupport::gsNone: break;
  }
  if (FProgramId == 0) throw EGLSLError("Cannot create GLSL shader program");
}

TGLSLProgram::~TGLSLProgram() {
  // Must come before the deletion: OpenGL only marks a program that is still in use and postpones
  // deleting it.
  internal_gl::ForgetProgram(this);
  // Detaching comes first because a deleted shader lives on for as long as it is attached to a
  // program. Only shaders recorded by AttachShader are in this list.
  for (uint32_t shader : FShaderIds) {
    if (Arb(FSupport)) {
      glDetachObjectARB(FProgramId, shader);
      glDeleteObjectARB(shader);
    } else {
      glDetachShader(FProgramId, shader);
      glDeleteShader(shader);
    }
  }
  if (Arb(FSupport)) glDeleteObjectARB(FProgramId);
  else glDeleteProgram(FProgramId);
}

// Asks for the length first and then reads the log into a buffer of that size. The reported length
// counts the terminator, so 0 means that there is no log at all, and the result is then empty
// without a trailing line break.
std::string TGLSLProgram::ShaderInfoLog(uint32_t shader) {
  GLint length = 0;
  if (Arb(FSupport)) glGetObjectParameterivARB(shader, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  else glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return "";
  std::vector<char> buffer(static_cast<size_t>(length), '\0');
  if (Arb(FSupport)) glGetInfoLogARB(shader, length, nullptr, buffer.data());
  else glGetShaderInfoLog(shader, length, nullptr, buffer.data());
  return LogFromBuffer(buffer);
}

std::string TGLSLProgram::ProgramInfoLog() {
  GLint length = 0;
  if (Arb(FSupport)) glGetObjectParameterivARB(FProgramId, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  else glGetProgramiv(FProgramId, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return "";
  std::vector<char> buffer(static_cast<size_t>(length), '\0');
  // The ARB extension has one log call for shaders and programs alike, while core OpenGL has one
  // for each.
  if (Arb(FSupport)) glGetInfoLogARB(FProgramId, length, nullptr, buffer.data());
  else glGetProgramInfoLog(FProgramId, length, nullptr, buffer.data());
  return LogFromBuffer(buffer);
}

// Returns a compiled shader that is not yet attached or recorded; the caller must do both, or the
// destructor will not delete it.
uint32_t TGLSLProgram::CompileShader(TShaderType type, std::string_view source) {
  const GLenum glType = ShaderGLType(type);
  const GLchar* text = source.data();
  // The length is passed explicitly because a string_view need not end with a NUL.
  const GLint length = static_cast<GLint>(source.size());
  GLuint shader;
  GLint status = GL_FALSE;
  if (Arb(FSupport)) {
    shader = glCreateShaderObjectARB(glType);
    glShaderSourceARB(shader, 1, &text, &length);
    glCompileShaderARB(shader);
    glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &status);
  } else {
    shader = glCreateShader(glType);
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  }
  if (status != GL_TRUE) {
    // The log has to be read before the shader is deleted, since it goes away with the object.
    const std::string log = ShaderInfoLog(shader);
    // The failed object is of no further use.
    if (Arb(FSupport)) glDeleteObjectARB(shader);
    else glDeleteShader(shader);
    throw EGLSLShaderCompileError(ShaderTypeName(type) + " shader not compiled:" + NL + log);
  }
  return shader;
}

void TGLSLProgram::AttachShader(TShaderType type, std::string_view source) {
  // Checked before any OpenGL object is created, so a refusal leaves the program unchanged. An
  // unknown version (null GLVersion) counts as unsupported, and so does the ARB path, whatever the
  // version number.
  if (type == TShaderType::stGeometry &&
      !(GLVersion && GLVersion->AtLeast(3, 2) && FSupport == TGLSupport::gsStandard))
    throw EGLSLShaderCompileError("Geometry shaders not supported by your OpenGL version");
  const uint32_t shader = CompileShader(type, source);
  if (Arb(FSupport)) glAttachObjectARB(FProgramId, shader);
  else glAttachShader(FProgramId, shader);
  // Recording the id hands the shader over to the destructor. A source that fails to compile
  // throws before this point and leaves nothing in the list.
  FShaderIds.push_back(shader);
}

void TGLSLProgram::AttachShader(TShaderType type, const std::vector<std::string>& sources) {
  // If one source fails, the exception ends the loop and the shaders before it stay attached.
  for (const std::string& source : sources) AttachShader(type, source);
}

void TGLSLProgram::Link() {
  GLint status = GL_FALSE;
  if (Arb(FSupport)) {
    glLinkProgramARB(FProgramId);
    glGetObjectParameterivARB(FProgramId, GL_OBJECT_LINK_STATUS_ARB, &status);
  } else {
    glLinkProgram(FProgramId);
    glGetProgramiv(FProgramId, GL_LINK_STATUS, &status);
  }
  // A successful link resets the uniforms to their initial values, so remembered values no longer
  // describe the program. If they were kept, setting the same value again after a relink would be
  // skipped and the uniform would stay at its default.
  FSentUniforms.clear();
  // The exception carries the program log, and the program object and its attached shaders stay in
  // place until destruction.
  if (status != GL_TRUE)
    throw EGLSLProgramLinkError(std::string("GLSL shader program not linked:") + NL + ProgramInfoLog());
  // DebugInfo queries OpenGL and can itself raise EOpenGLError, so with logging on an exception
  // may leave Link even though linking succeeded.
  if (ShaderLogging)
    LogMultiline("GLSL", std::string("GLSL program successfully linked. Information:") + NL + DebugInfo());
}

// The base version ignores its argument; it is there for descendants.
bool TGLSLProgram::Usable(void*) { return true; }

// Compares and records in one step, so a caller that gets true must really send the value, or the
// next identical one will be skipped by mistake.
bool TGLSLProgram::UniformValueChanged(int32_t location, const void* value, size_t size) {
  // Locations are small numbers in practice; larger ones are not cached.
  constexpr int32_t MaxCachedLocation = 1024;
  // These cases answer true without recording anything, so such values are sent each time. The
  // size limit is the 64 bytes of a 4x4 float matrix, the largest single value the setters pass.
  if (location < 0 || location >= MaxCachedLocation || size > sizeof(TSentUniform::Data)) return true;
  // The vector grows on demand: location 5 on an empty cache makes six entries, all with Size 0. A
  // 4-byte value then differs by size and is stored, and repeating it returns false.
  if (static_cast<size_t>(location) >= FSentUniforms.size()) FSentUniforms.resize(location + 1);
  TSentUniform& sent = FSentUniforms[location];
  // The comparison is bytewise, so 0.0f and -0.0f count as different values. The size is tested
  // first because Data is meaningless while Size is 0.
  if (sent.Size == size && std::memcmp(sent.Data, value, size) == 0) return false;
  sent.Size = static_cast<uint8_t>(size);
  std::memcpy(sent.Data, value, size);
  return true;
}

void TGLSLProgram::Enable() {
  // With a render context the switch goes through it, so that it knows which program is current;
  // calling OpenGL directly is for when there is none.
  if (RenderContext) RenderContext->SetCurrentProgram(this);
  else UseProgram(this);
}

void TGLSLProgram::Disable() {
  if (RenderContext) RenderContext->SetCurrentProgram(nullptr);
  else UseProgram(nullptr);
}

void TGLSLProgram::UseProgram(TGLSLProgram* program) {
  // A null program has no support value of its own, so the global features decide which call
  // unbinds. Id 0 is OpenGL's "no program".
  const TGLSupport support =
      program ? program->FSupport : (GLFeatures ? GLFeatures->ShadersSupport : TGLSupport::gsNone);
  const GLuint id = program ? program->FProgramId : 0;
  switch (support) {
    case TGLSupport::gsExtension: glUseProgramObjectARB(id); break;
    case TGLSupport::gsStandard: glUseProgram(id); break;
    case TGLSupport::gsNone: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups

const TGLSLUniform& TGLSLProgram::Uniform(const std::string& name, TUniformMissing missing) {
  // Only the first lookup of a name asks OpenGL. Locations are known only after linking, so look
  // names up after Link: a -1 obtained earlier would stay in the map.
  auto it = FUniforms.find(name);
  if (it == FUniforms.end()) {
    TGLSLUniform u;
    u.Owner = this;
    u.Name = name;
    switch (FSupport) {
      case TGLSupport::gsExtension: u.Location = glGetUniformLocationARB(FProgramId, name.c_str()); break;
      case TGLSupport::gsStandard: u.Location = glGetUniformLocation(FProgramId, name.c_str()); break;
      case TGLSupport::gsNone: u.Location = -1; break;
    }
    // Absent names are stored as well. The reference returned below survives later insertions,
    // because unordered_map does not move its elements when it rehashes.
    it = FUniforms.emplace(name, std::move(u)).first;
  }
  const TGLSLUniform& u = it->second;
  // Tested on every call, not just the first: a name first looked up with umIgnore still throws
  // when it is later asked for with umException, with the -1 coming from the map.
  if (u.Location == -1 && missing != TUniformMissing::umIgnore) {
    const std::string message =
        Format("Uniform variable \"%s\" not found (or not used) in the shader source code", name);
    // After a warning the caller still gets the record, whose setters do nothing at location -1.
    if (missing == TUniformMissing::umWarning) LogWarning("GLSL", message);
    else throw EGLSLUniformNotFound(message);
  }
  return u;
}

TGLSLUniform TGLSLProgram::FindUniform(const std::string& name, TUniformMissing missing) {
  return Uniform(name, missing);
}

TGLSLAttribute TGLSLProgram::FindAttribute(const std::string& name) {
  // Only the location is cached; each call builds a new record with no offsets marked as enabled.
  // DisableArray must therefore be called on the very record that enabled the arrays, not on one
  // looked up again.
  TGLSLAttribute a;
  a.Owner = this;
  a.Name = name;
  auto it = FAttributeLocations.find(name);
  if (it != FAttributeLocations.end()) {
    a.Location = it->second;
  } else {
    switch (FSupport) {
      case TGLSupport::gsExtension: a.Location = glGetAttribLocationARB(FProgramId, name.c_str()); break;
      case TGLSupport::gsStandard: a.Location = glGetAttribLocation(FProgramId, name.c_str()); break;
      case TGLSupport::gsNone: a.Location = -1; break;
    }
    // An absent attribute is cached as -1 too, so its name is not queried again.
    FAttributeLocations.emplace(name, a.Location);
  }
  return a;
}

TGLSLAttribute TGLSLProgram::Attribute(const std::string& name) {
  TGLSLAttribute a = FindAttribute(name);
  if (a.Location == -1) throw EGLSLAttributeNotFound(Format("Attribute variable \"%s\" not found", name));
  return a;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

std::string TGLSLProgram::ActiveList(bool uniforms) {
  GLint count = 0;
  // The core names serve both paths because the ARB extension uses the same numeric values for
  // these queries.
  const GLenum countName = uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES;
  const GLenum lengthName = uniforms ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH;
  if (Arb(FSupport)) glGetObjectParameterivARB(FProgramId, countName, &count);
  else glGetProgramiv(FProgramId, countName, &count);
  // glGetError also returns errors left by earlier calls, so a pending one would be blamed on this
  // query. DebugInfo checks for errors before it gets here.
  const GLenum error = glGetError();
  if (error == GL_INVALID_ENUM)
    return "  Cannot get variables count (probably buggy fglrx (Radeon closed-source drivers) or Mesa)";
  if (error != GL_NO_ERROR) throw EOpenGLError(error, uniforms ? "GetActiveUniforms" : "GetActiveAttribs");

  GLint maxLength = 0;
  if (Arb(FSupport)) glGetObjectParameterivARB(FProgramId, lengthName, &maxLength);
  else glGetProgramiv(FProgramId, lengthName, &maxLength);
  // The buffer has at least two bytes even if the driver reports a length of 0; a reported 12
  // gives 13.
  std::vector<char> name(static_cast<size_t>(std::max(maxLength, 1)) + 1, '\0');
  std::string s;
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    const GLsizei bufferSize = static_cast<GLsizei>(name.size());
    if (uniforms) {
      if (Arb(FSupport)) glGetActiveUniformARB(FProgramId, i, bufferSize, &length, &size, &type, name.data());
      else glGetActiveUniform(FProgramId, i, bufferSize, &length, &size, &type, name.data());
    } else {
      if (Arb(FSupport)) glGetActiveAttribARB(FProgramId, i, bufferSize, &length, &size, &type, name.data());
      else glGetActiveAttrib(FProgramId, i, bufferSize, &length, &size, &type, name.data());
    }
    // The driver's length excludes the terminator. Clamping keeps the string built below inside
    // the buffer whatever is reported.
    length = std::clamp<GLsizei>(length, 0, bufferSize - 1);
    // The break goes between entries only, so the list does not end with one and is empty when
    // there are no active variables.
    if (!s.empty()) s += NL;
    s += Format("  Name: %s, type: %s, size: %d", std::string(name.data(), static_cast<size_t>(length)),
                GLSLTypeName(type), size);
  }
  return s;
}

std::string TGLSLProgram::GetActiveUniforms() { return ActiveList(true); }
std::string TGLSLProgram::GetActiveAttribs() { return ActiveList(false); }

bool TGLSLProgram::RunningInHardware() {
  // Relies on the wording of the driver's log, so an empty log or different wording counts as
  // hardware.
  return ProgramInfoLog().find("shader will run in software due to the") == std::string::npos;
}

std::string TGLSLProgram::DebugInfo() {
  std::string s = "GLSL program support: " + GLSupportName(FSupport);
  // Has to precede the queries below, so that an older error is not taken for theirs.
  CheckGLErrors("Check at the beginning of TGLSLProgram.DebugInfo");
  // One operand must be a std::string, because two character pointers cannot be added.
  s += NL + std::string("Active uniforms:") + NL + GetActiveUniforms();
  s += NL + std::string("Active attribs:") + NL + GetActiveAttribs();
  for (size_t i = 0; i < FShaderIds.size(); ++i)
    s += NL + Format("Shader number %d (OpenGL id %d) log:", i, FShaderIds[i]) + NL +
         ShaderInfoLog(FShaderIds[i]);
  s += NL + std::string("Program info log:") + NL + ProgramInfoLog();
  s += NL + std::string("Program detected as running in hardware: ") + BoolToStr(RunningInHardware(), true);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Uniform setters

namespace {

// Makes the owner current and tells which family of calls to use; false for an absent uniform.
bool Prepare(const TGLSLUniform& u, bool& arb) {
  // Used by the list setters, which neither consult nor update the cache of sent values.
  if (u.Location == -1 || !u.Owner) return false;
  u.Owner->Enable();
  arb = u.Owner->Support() == TGLSupport::gsExtension;
  return true;
}

// Prepare for a single value, which is sent only when the owner's cache says so.
bool PrepareValue(const TGLSLUniform& u, bool& arb, const void* value, size_t size) {
  if (u.Location == -1 || !u.Owner) return false;
  // With caching off, nothing is compared or remembered. When the value is unchanged the function
  // returns here, so the program is not made current either.
  if (u.Owner->CacheUniformValues && !u.Owner->UniformValueChanged(u.Location, value, size)) return false;
  // The glUniform calls act on the current program, so the owner must be current before the
  // location is used.
  u.Owner->Enable();
  arb = u.Owner->Support() == TGLSupport::gsExtension;
  return true;
}

// Views an array of vectors or matrices as plain floats, which requires element types made of
// nothing but tightly packed floats. Three TVector3 items become nine floats, while the count
// passed to OpenGL stays 3.
template <class T>
const GLfloat* Floats(const T* items) {
  return reinterpret_cast<const GLfloat*>(items);
}

}  // namespace

// Sent and cached as a 4-byte integer, so with caching on, true followed by the integer 1 at the
// same uniform is sent once.
void TGLSLUniform::SetValueBool(bool value) const { SetValueInt(value ? 1 : 0); }

void TGLSLUniform::SetValueInt(int32_t value) const {
  bool arb;
  if (!PrepareValue(*this, arb, &value, sizeof(value))) return;
  if (arb) glUniform1iARB(Location, value);
  else glUniform1i(Location, value);
}

void TGLSLUniform::SetValueFloat(float value) const {
  bool arb;
  if (!PrepareValue(*this, arb, &value, sizeof(value))) return;
  if (arb) glUniform1fARB(Location, value);
  else glUniform1f(Location, value);
}

void TGLSLUniform::SetValueVec2(const TVector2& value) const {
  bool arb;
  if (!PrepareValue(*this, arb, value.Data, sizeof(value.Data))) return;
  if (arb) glUniform2fvARB(Location, 1, value.Data);
  else glUniform2fv(Location, 1, value.Data);
}

void TGLSLUniform::SetValueVec3(const TVector3& value) const {
  bool arb;
  if (!PrepareValue(*this, arb, value.Data, sizeof(value.Data))) return;
  if (arb) glUniform3fvARB(Location, 1, value.Data);
  else glUniform3fv(Location, 1, value.Data);
}

void TGLSLUniform::SetValueVec4(const TVector4& value) const {
  bool arb;
  if (!PrepareValue(*this, arb, value.Data, sizeof(value.Data))) return;
  if (arb) glUniform4fvARB(Location, 1, value.Data);
  else glUniform4fv(Location, 1, value.Data);
}

void TGLSLUniform::SetValueMat3(const TMatrix3& value) const {
  bool arb;
  if (!PrepareValue(*this, arb, &value.Data[0][0], sizeof(value.Data))) return;
  // Without transposition OpenGL reads the matrix column by column, so the first index of Data
  // selects the column.
  if (arb) glUniformMatrix3fvARB(Location, 1, GL_FALSE, &value.Data[0][0]);
  else glUniformMatrix3fv(Location, 1, GL_FALSE, &value.Data[0][0]);
}

void TGLSLUniform::SetValueMat4(const TMatrix4& value) const {
  bool arb;
  if (!PrepareValue(*this, arb, &value.Data[0][0], sizeof(value.Data))) return;
  if (arb) glUniformMatrix4fvARB(Location, 1, GL_FALSE, &value.Data[0][0]);
  else glUniformMatrix4fv(Location, 1, GL_FALSE, &value.Data[0][0]);
}

void TGLSLUniform::SetValueBoolList(const TBooleanList& value) const {
  // Tests for an absent uniform here as well, to avoid converting the whole list for nothing.
  if (Location == -1 || !Owner) return;
  SetValueIntList(*value.ToLongInt());
}

void TGLSLUniform::SetValueIntList(const TLongIntList& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  // The count is in array elements; OpenGL rejects more than one for a uniform that is not an
  // array.
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniform1ivARB(Location, n, value.List());
  else glUniform1iv(Location, n, value.List());
}

void TGLSLUniform::SetValueFloatList(const TSingleList& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniform1fvARB(Location, n, value.List());
  else glUniform1fv(Location, n, value.List());
}

void TGLSLUniform::SetValueVec2List(const TVector2List& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniform2fvARB(Location, n, Floats(value.List()));
  else glUniform2fv(Location, n, Floats(value.List()));
}

void TGLSLUniform::SetValueVec3List(const TVector3List& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniform3fvARB(Location, n, Floats(value.List()));
  else glUniform3fv(Location, n, Floats(value.List()));
}

void TGLSLUniform::SetValueVec4List(const TVector4List& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniform4fvARB(Location, n, Floats(value.List()));
  else glUniform4fv(Location, n, Floats(value.List()));
}

void TGLSLUniform::SetValueMat3List(const TMatrix3List& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  // Counts whole matrices, not columns or floats.
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniformMatrix3fvARB(Location, n, GL_FALSE, Floats(value.List()));
  else glUniformMatrix3fv(Location, n, GL_FALSE, Floats(value.List()));
}

void TGLSLUniform::SetValueMat4List(const TMatrix4List& value) const {
  bool arb;
  if (!Prepare(*this, arb)) return;
  const GLsizei n = static_cast<GLsizei>(value.Count());
  if (arb) glUniformMatrix4fvARB(Location, n, GL_FALSE, Floats(value.List()));
  else glUniformMatrix4fv(Location, n, GL_FALSE, Floats(value.List()));
}

void TGLSLUniform::RaiseIntegerOutOfRange(const std::string& valueText) const {
  // Reached from the SetValue template before the value is narrowed: an unsigned 3000000000
  // exceeds 2147483647 and ends up here instead of wrapping to a negative number.
  throw EGLSLUniformInvalid(Format("Value %s does not fit the integer uniform \"%s\"", valueText, Name));
}

// ---------------------------------------------------------------------------------------------
// Attribute arrays

void TGLSLAttribute::EnableArray(int32_t locationOffset, int32_t size, uint32_t type, bool normalized,
                                 int32_t stride, uintptr_t offset) {
  // The upper limit of 3 matches the four entries of EnabledOffsets, enough for the four columns
  // of a 4x4 matrix.
  if (Location == -1 || !Owner || locationOffset < 0 || locationOffset > 3) return;
  Owner->Enable();
  // Marks the offset so that DisableArray can find it later.
  EnabledOffsets[locationOffset] = true;
  const GLuint location = static_cast<GLuint>(Location + locationOffset);
  // OpenGL takes the byte offset in a pointer parameter, hence the cast; it is not dereferenced
  // here.
  const void* pointer = reinterpret_cast<const void*>(offset);
  if (Owner->Support() == TGLSupport::gsExtension) {
    glEnableVertexAttribArrayARB(location);
    glVertexAttribPointerARB(location, size, type, normalized ? GL_TRUE : GL_FALSE, stride, pointer);
  } else {
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, size, type, normalized ? GL_TRUE : GL_FALSE, stride, pointer);
  }
  // The array was changed by direct calls, so a draw state, when there is one, is told to drop
  // what it remembers of this location.
  if (TDrawState* state = KnowingDrawState()) state->ForgetVertexAttribArray(location);
}

void TGLSLAttribute::EnableArrayFloat(int32_t stride, uintptr_t offset) {
  EnableArray(0, 1, GL_FLOAT, false, stride, offset);
}
void TGLSLAttribute::EnableArrayVec2(int32_t stride, uintptr_t offset) {
  EnableArray(0, 2, GL_FLOAT, false, stride, offset);
}
void TGLSLAttribute::EnableArrayVec3(int32_t stride, uintptr_t offset) {
  EnableArray(0, 3, GL_FLOAT, false, stride, offset);
}
void TGLSLAttribute::EnableArrayVec4(int32_t stride, uintptr_t offset) {
  EnableArray(0, 4, GL_FLOAT, false, stride, offset);
}
void TGLSLAttribute::EnableArrayMat3(int32_t stride, uintptr_t offset) {
  // A matrix attribute takes one location per column. At Location 2 with offset 0, locations 2, 3
  // and 4 read from bytes 0, 12 and 24, each column being three 4-byte floats. The stride is the
  // same for all columns and spans a whole vertex.
  for (int i = 0; i < 3; ++i) EnableArray(i, 3, GL_FLOAT, false, stride, offset + uintptr_t(i) * 12);
}
void TGLSLAttribute::EnableArrayMat4(int32_t stride, uintptr_t offset) {
  // Columns of four floats are 16 bytes apart, so offset 100 gives 100, 116, 132 and 148.
  for (int i = 0; i < 4; ++i) EnableArray(i, 4, GL_FLOAT, false, stride, offset + uintptr_t(i) * 16);
}

void TGLSLAttribute::DisableArray() {
  if (Location == -1 || !Owner) return;
  // The owner is not made current here, because enabled arrays are not part of a program's state.
  const bool arb = Owner->Support() == TGLSupport::gsExtension;
  for (int i = 0; i < 4; ++i) {
    // Offsets not enabled through this record are left alone, since those locations may belong to
    // other attributes.
    if (!EnabledOffsets[i]) continue;
    const GLuint location = static_cast<GLuint>(Location + i);
    if (arb) glDisableVertexAttribArrayARB(location);
    else glDisableVertexAttribArray(location);
    if (TDrawState* state = KnowingDrawState()) state->ForgetVertexAttribArray(location);
  }
}

}  // namespace ostrel
