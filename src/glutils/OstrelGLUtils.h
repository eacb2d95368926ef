// The OpenGL vocabulary shared by every drawing part of the engine: the features, limits and
// driver facts of the current context (GLFeatures, filled by GLInformationInitialize) and the
// diagnostic report for the log; OpenGL errors, their texts, reporting and raising; typed
// shortcuts for the fixed-function calls; blending factors; texture targets of the
// fixed-function pipeline; GPU mipmap generation; and immediate 2D drawing of untextured
// shapes in window pixels. Main thread, with a current context.
//
// OpenGL enumerations and object names are passed as uint32_t (GLenum, GLuint).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"
#include "glutils/OstrelGLVersion.h"
#include "glutils/OstrelRenderOptions.h"
#include "images/OstrelImages.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Features of the current context

enum class TGLSupport { gsNone, gsExtension, gsStandard };
// "None", "Extension", "Standard".
std::string GLSupportName(TGLSupport value);
// The same, with "Standard (or ARB "core extension")" for gsStandard (framebuffer line).
std::string GLSupportNameFramebuffer(TGLSupport value);

using TTextureCompressions = TEnumSet<TTextureCompression>;

// True when `name` occurs in the space-separated `extensions` as a whole word; a name holding
// a space (or an empty name) never does.
bool GLExtensionListed(std::string_view extensions, std::string_view name);
// The extensions of the current context, space-separated (GL_EXTENSIONS, or the indexed
// list of a context that no longer offers the single string).
std::string GLExtensionsString();

// GPU memory counters in kilobytes, 0 when not known.
class TGLMemoryInfo : public TObject {
  OSTREL_CLASS(TGLMemoryInfo, TObject)
public:
  // Reads which of the two extensions exist, then Refresh.
  TGLMemoryInfo();
  // Re-reads the counters whose condition holds; the others keep their value.
  void Refresh();

  bool NvidiaMemoryInfo = false;  // GL_NVX_gpu_memory_info
  bool AtiMemoryInfo = false;     // GL_ATI_meminfo
  int32_t Total = 0;
  int32_t Current = 0;
  int32_t CurrentVbo = 0;
  int32_t CurrentTextures = 0;
  int32_t CurrentRenderbuffers = 0;
};

// What the current context offers, detected once by the constructor (which makes the new
// object GLFeatures and publishes the compressions to GPUCompressions). Read-only afterwards.
// A version counts only when GLVersion reports it and the loader provides it.
class TGLFeatures : public TObject {
  OSTREL_CLASS(TGLFeatures, TObject)
public:
  // Requires a current context and GLVersion. Never raises.
  TGLFeatures();
  ~TGLFeatures() override;

  // MaxTextureUnitsFixedFunction when EnableFixedFunction, else MaxTextureUnitsShaders.
  int32_t MaxTextureUnits() const;

  bool Version_1_2 = false, Version_1_3 = false, Version_1_4 = false, Version_1_5 = false,
       Version_2_0 = false, Version_2_1 = false, Version_3_0 = false, Version_3_1 = false,
       Version_3_2 = false, Version_3_3 = false, Version_4_0 = false;
  bool ARB_window_pos = false, MESA_window_pos = false, ARB_shadow = false,
       EXT_fog_coord = false, NV_multisample_filter_hint = false;
  // GL_CLAMP_TO_EDGE with 1.2, else GL_CLAMP.
  uint32_t ClampToEdgeMode = 0;
  int32_t MaxTextureSize = 0;
  int32_t MaxLights = 0;
  int32_t MaxTextureUnitsShaders = 0;
  int32_t MaxTextureUnitsFixedFunction = 0;
  TGLSupport CubeMapSupport = TGLSupport::gsNone;
  int32_t MaxCubeMapTextureSize = 0;
  TGLSupport Texture3DSupport = TGLSupport::gsNone;
  int32_t Max3DTextureSize = 0;
  bool EXT_texture_filter_anisotropic = false;
  float MaxTextureMaxAnisotropy = 0;
  bool ARB_occlusion_query = false;
  int32_t QueryCounterBits = 0;
  TGLSupport FramebufferSupport = TGLSupport::gsNone;
  int32_t MaxRenderbufferSize = 0;
  bool EXT_framebuffer_blit = false;
  bool MultiTexturing = false;
  bool FramebufferMultiSampling = false;
  bool ARB_multisample = false;
  uint32_t MultiSamplingSamples = 1;
  bool PackedDepthStencil = false;
  bool EnoughStencilBits = false;
  bool NonPowerOfTwoTextures = false;
  TTextureCompressions CompressedTextures;
  bool VertexBufferObjects = false;
  bool BlendConstantColor = false;
  bool FloatTextures = false;
  bool DepthTextures = false;
  TGLSupport ShadersSupport = TGLSupport::gsNone;
  // True: the fixed-function pipeline draws (matrices, lights, client arrays, optional
  // GLSL). False: every draw uses GLSL programs and vertex buffer objects, both guaranteed.
  bool EnableFixedFunction = true;
  int32_t MaxClipPlanes = 0;
  TVector2Integer MaxViewportDimensions;
  // Owned; created last.
  std::unique_ptr<TGLMemoryInfo> MemoryInfo;
};

// The features of the current context (owned by this module); null until
// GLInformationInitialize ran, and again after the last context closed.
extern TGLFeatures* GLFeatures;

// False until the first OpenGL context has been examined. While false, choosing
// GPU-compressed texture variants is refused with a warning. Set with GLFeatures.
extern bool GPUCompressionsKnown;
// The compressions the context supports (set together with GPUCompressionsKnown).
extern TEnumSet<TTextureCompression> GPUCompressions;

// For a new current context: replaces GLVersion (from GL_VERSION, GL_VENDOR, GL_RENDERER)
// and GLFeatures, then logs GLInformationString as one block (category "Rendering Context
// Initialization"). Also installs the drawing of user-interface elements.
void GLInformationInitialize();
// The long report of version, features, buffers, limits and memory (lines end with CR LF).
// Pending OpenGL errors of its queries become warnings.
std::string GLInformationString();
// Frees the 2D-drawing resources, GLVersion and GLFeatures (runs when the last context
// closes, after every other close handler).
void FreeGLInformation();

// ---------------------------------------------------------------------------------------------
// Errors

// An OpenGL error code with the message GLErrorString gives.
class EOpenGLError : public Exception {
public:
  EOpenGLError(uint32_t errorCode, const std::string& additionalInfo);
  const char* ClassName() const noexcept override { return "EOpenGLError"; }
  uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  uint32_t FErrorCode;
};
class EOpenGLOutOfMemoryError : public EOpenGLError {
public:
  using EOpenGLError::EOpenGLError;
  const char* ClassName() const noexcept override { return "EOpenGLOutOfMemoryError"; }
};
OSTREL_DECLARE_EXCEPTION(EGenerateMipmapNotAvailable, Exception);

// When true, CheckGLErrors raises EOpenGLOutOfMemoryError for GL_OUT_OF_MEMORY; when false
// (the default) it is a warning like the other errors.
extern bool GLOutOfMemoryError;

// `additionalInfo` + CR LF when it is not empty, then "OpenGL error (CODE): TEXT" with the
// text of the code ("Unknown error." for codes OpenGL does not define).
std::string GLErrorString(uint32_t errorCode, const std::string& additionalInfo = "");
// Looks at one pending error (glGetError): none does nothing; GL_OUT_OF_MEMORY goes to
// GLOutOfMemory; any other becomes a warning (category "OpenGL"). Raises only as above.
void CheckGLErrors(const std::string& additionalInfo = "");
// Raises EOpenGLOutOfMemoryError when GLOutOfMemoryError, else the warning.
void GLOutOfMemory(const std::string& additionalInfo = "");

// ---------------------------------------------------------------------------------------------
// Queries and fixed-function shortcuts

// The first value of a query read into a zeroed buffer of four (a rejected query gives 0).
float glGetFloat(uint32_t parameterName);
int32_t glGetInteger(uint32_t parameterName);
// A two-value integer query (GL_MAX_VIEWPORT_DIMS).
TVector2Integer glGetVector2Integer(uint32_t parameterName);

// The last colour passed through GLSetColor3 / GLSetColor4.
extern TOstrelColor CurrentColor;

void GLSetColor3(const TOstrelColorRGB& color);  // CurrentColor becomes (r, g, b, 1)
void GLSetColor4(const TOstrelColor& color);
void GLClipPlane(uint32_t plane, const TVector4Double& equation);
void GLMaterial(uint32_t face, uint32_t parameterName, const TVector4& value);
void GLVertex3(const TVector3& value);
void GLVertex4(const TVector4& value);
void GLTexGen(uint32_t coord, uint32_t parameterName, const TVector4& value);
void GLLightVector(uint32_t light, uint32_t parameterName, const TVector4& value);
void GLLightVector(uint32_t light, uint32_t parameterName, const TVector3& value);
void GLFogColor(uint32_t parameterName, const TVector4& value);
void GLMultMatrix(const TMatrix4& matrix);
void GLLoadMatrix(const TMatrix4& matrix);
void GLTexEnv(uint32_t target, uint32_t parameterName, const TVector4& value);
// glEnable or glDisable.
void GLSetEnabled(uint32_t capability, bool value);
// Deletes a buffer object and zeroes the name; no call for 0.
void GLFreeBuffer(uint32_t& buffer);

// ---------------------------------------------------------------------------------------------
// Blending, textures, mipmaps

// The OpenGL constant of each factor.
uint32_t BlendingSourceFactorToGL(TBlendingSourceFactor factor);
uint32_t BlendingDestinationFactorToGL(TBlendingDestinationFactor factor);
// glBlendFunc with both factors (the constant-colour factors need BlendConstantColor).
void GLBlendFunction(TBlendingSourceFactor source, TBlendingDestinationFactor destination);

enum class TEnableTextureTarget { etNone, et2D, etCubeMap, et3D };
// With the fixed-function pipeline, leaves exactly `target` enabled among the 2D, cube-map
// and 3D targets; false when a cube map or 3D texture is asked and not supported (nothing is
// enabled then). Without the fixed-function pipeline: no call, true.
bool GLEnableTexture(TEnableTextureTarget target);
// Framebuffer support exists and GLVersion does not flag glGenerateMipmap as buggy.
bool HasGenerateMipmap();
// Generates the mipmaps of the bound texture of `target`. Raises EGenerateMipmapNotAvailable
// "Framebuffer not supported, glGenerateMipmap[EXT] not available" without framebuffer support.
void GenerateMipmap(uint32_t target);

// ---------------------------------------------------------------------------------------------
// 2D primitives (window pixels, (0, 0) at the viewport's bottom-left corner)

enum class TPrimitiveMode {
  pmPoints, pmLineStrip, pmLineLoop, pmLines, pmTriangleStrip, pmTriangleFan, pmTriangles
};

// The per-context resources of the 2D drawing: made on the first draw, freed when the last
// context closes (FreeGLInformation).
class TPrimitive2DResources : public TObject {
  OSTREL_CLASS(TPrimitive2DResources, TObject)
public:
  TPrimitive2DResources() = default;
  // Frees the buffer, the program and the staging block.
  ~TPrimitive2DResources() override;

  // The 2D program; null until the first draw without the fixed-function pipeline.
  std::unique_ptr<TGLSLProgram> Program;
  TGLSLUniform UniformViewportSize;
  TGLSLUniform UniformColor;
  TGLSLAttribute AttribVertex;
  uint32_t Vbo = 0;
  // Staging copy of the last vertex array (two Singles a point), exactly as large as the
  // largest array so far.
  std::unique_ptr<uint8_t[]> Points;
  uint32_t PointsAllocated = 0;
  // The values the program's uniforms hold, so that a draw sets only those that change (code
  // that sets them itself clears UniformsKnown).
  bool UniformsKnown = false;
  TVector2 ViewportSizeValue;
  TOstrelColor ColorValue;
};
// Null until the first draw in a context.
extern TPrimitive2DResources* Primitive2DResources;

// Draws `count` points with `mode` and `color`. Blends (with the two factors) when
// forceBlending or the alpha is below 1 (a NaN alpha is opaque). Blending, buffers and arrays
// are set through the render context's draw state (TDrawState) and stay as the draw left
// them; no points draw nothing and change no state. Sets the render context's line width and
// point size. Without the fixed-function pipeline it draws through the 2D program (made on
// the first draw; its GLSL errors propagate), which stays the current program, in the
// viewport's pixels, warning when the viewport is not anchored at (0, 0); with it, through
// client arrays under the caller's projection.
void DrawPrimitive2D(TPrimitiveMode mode, const TVector2* points, size_t count,
                     const TOstrelColor& color,
                     TBlendingSourceFactor blendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha,
                     TBlendingDestinationFactor blendingDestinationFactor =
                         TBlendingDestinationFactor::bdOneMinusSrcAlpha,
                     bool forceBlending = false, float lineWidth = 1.0f, uint32_t pointSize = 1);

// A filled rectangle (an empty one draws nothing).
void DrawRectangle(const TFloatRectangle& rect, const TOstrelColor& color,
                   TBlendingSourceFactor blendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha,
                   TBlendingDestinationFactor blendingDestinationFactor =
                       TBlendingDestinationFactor::bdOneMinusSrcAlpha,
                   bool forceBlending = false);
// The rectangle's outline as a line loop (an empty one draws nothing).
void DrawRectangleOutline(const TFloatRectangle& rect, const TOstrelColor& color,
                          float lineWidth = 1.0f,
                          TBlendingSourceFactor blendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha,
                          TBlendingDestinationFactor blendingDestinationFactor =
                              TBlendingDestinationFactor::bdOneMinusSrcAlpha,
                          bool forceBlending = false);
// A filled ellipse of `slices` triangles meeting at the middle (0 slices, or a radius that is
// not a positive finite number, draws nothing).
void DrawCircle(const TVector2& middle, float horizontalRadius, float verticalRadius,
                const TOstrelColor& color, uint32_t slices = 32,
                TBlendingSourceFactor blendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha,
                TBlendingDestinationFactor blendingDestinationFactor =
                    TBlendingDestinationFactor::bdOneMinusSrcAlpha,
                bool forceBlending = false);
// An ellipse outline, one point per slice (the last repeats the first); fewer than 2
// slices, or a degenerate radius as above, draws nothing.
void DrawCircleOutline(const TVector2& middle, float horizontalRadius, float verticalRadius,
                       const TOstrelColor& color, float lineWidth = 1.0f, uint32_t slices = 32,
                       TBlendingSourceFactor blendingSourceFactor = TBlendingSourceFactor::bsSrcAlpha,
                       TBlendingDestinationFactor blendingDestinationFactor =
                           TBlendingDestinationFactor::bdOneMinusSrcAlpha,
                       bool forceBlending = false);

// The vertices DrawCircle and DrawCircleOutline draw (exposed for tests and callers that
// build their own shapes): 3 x slices triangle vertices / `slices` rim points.
std::vector<TVector2> CircleVertices(const TVector2& middle, float horizontalRadius,
                                     float verticalRadius, uint32_t slices);
std::vector<TVector2> CircleOutlineVertices(const TVector2& middle, float horizontalRadius,
                                            float verticalRadius, uint32_t slices);

// Module state: start-up puts FreeGLInformation at the front of the application's
// GL-context-close list; finalisation frees the information and removes it.
void InitializeOstrelGLUtils();
void FinalizeOstrelGLUtils();

}  // namespace ostrel
