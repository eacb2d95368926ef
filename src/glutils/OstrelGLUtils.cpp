/*
 * Detects what the current OpenGL context can do, publishes the result in globals, and draws
 * simple 2D shapes in the way those results allow. GLInformationInitialize parses the driver
 * strings into GLVersion, then builds TGLFeatures, which reads GLVersion and sets GLFeatures;
 * later code picks core, extension or fixed-function calls from these two. The shape functions all
 * end in DrawPrimitive2D, which keeps its program, vertex buffer and staging memory in
 * Primitive2DResources between draws. Wrappers that change GL state directly make the cached
 * TDrawState forget that state. FreeGLInformation drops all of this and is registered to run when
 * the context closes.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelGLUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "glutils/OstrelInternalUIRendering.h"
#include "glutils/OstrelRenderContext.h"

namespace ostrel {

// Set by the TGLFeatures constructor and cleared by its destructor. It is null before the first
// initialization and after FreeGLInformation, so code here tests it before use and falls back to
// the most basic path.
TGLFeatures* GLFeatures = nullptr;
// Set together with GPUCompressions when features are detected. FreeGLInformation leaves both
// alone, so the last detected set can still be read after the context is gone.
bool GPUCompressionsKnown = false;
TEnumSet<TTextureCompression> GPUCompressions;
// Chooses how GLOutOfMemory reacts: false logs a warning and carries on, true throws
// EOpenGLOutOfMemoryError.
bool GLOutOfMemoryError = false;
// Mirrors the last color passed to GLSetColor3 or GLSetColor4. A direct glColor call does not
// update it.
TOstrelColor CurrentColor{0, 0, 0, 0};
// Created by the first DrawPrimitive2D call and deleted in FreeGLInformation. It holds names that
// belong to one GL context, so it must not outlive that context.
TPrimitive2DResources* Primitive2DResources = nullptr;

namespace {

// Line ending of the multi-line texts built here; the long literal in GLInformationString spells
// out the same characters by hand.
const char* const NL = "\r\n";

// glGetString returns null when the query fails, and building a std::string from null is
// undefined, so a failed query becomes an empty string.
std::string GLString(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Whether the loader provides the entry points of core version major.minor.
bool LoaderHasVersion(int major, int minor) { return epoxy_gl_version() >= major * 10 + minor; }

std::string BoolStr(bool v) { return BoolToStr(v, true); }

// ApplicationProperties(false) can yield null, which counts as not registered.
// FinalizeOstrelGLUtils relies on this test before it dereferences the same pointer.
bool CloseHandlerRegistered() {
  TOstrelApplicationProperties* p = ApplicationProperties(false);
  return p && p->OnGLContextClose.Contains(MakeMethod(&FreeGLInformation));
}

// Can be called repeatedly: the Contains test keeps one entry although both
// InitializeOstrelGLUtils and GLInformationInitialize come through here. Index 0 puts the handler
// ahead of those already in the list.
void RegisterCloseHandler() {
  TOstrelApplicationProperties* p = ApplicationProperties();
  const TGLContextEvent handler = MakeMethod(&FreeGLInformation);
  if (!p->OnGLContextClose.Contains(handler)) p->OnGLContextClose.Insert(0, handler);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Support names, extensions

std::string GLSupportName(TGLSupport value) {
  switch (value) {
    case TGLSupport::gsNone: return "None";
    case TGLSupport::gsExtension: return "Extension";
    case TGLSupport::gsStandard: return "Standard";
  }
  // Reached only for a value outside the enumeration, which is reported like gsNone.
  return "None";
}

// Framebuffers need their own wording because TGLFeatures also reports gsStandard when just
// GL_ARB_framebuffer_object is listed, without version 3.0.
std::string GLSupportNameFramebuffer(TGLSupport value) {
  return value == TGLSupport::gsStandard ? "Standard (or ARB \"core extension\")" : GLSupportName(value);
}

// Finds `name` as a whole space-separated word, since one extension name can be the start of
// another. Looking for "GL_EXT_texture" in "GL_EXT_texture3D GL_EXT_texture", the hit at 0 ends at
// 14, where a '3' follows, so it is refused; the search resumes at 1 and the hit at 17 ends at 31,
// the end of the list, and is accepted.
bool GLExtensionListed(std::string_view extensions, std::string_view name) {
  // An empty name would be found in an empty list, and a name with a space could match across two
  // neighbouring entries, so neither is looked up.
  if (name.empty() || name.find(' ') != std::string_view::npos) return false;
  size_t from = 0;
  while (true) {
    const size_t p = extensions.find(name, from);
    if (p == std::string_view::npos) return false;
    const size_t end = p + name.size();
    if ((p == 0 || extensions[p - 1] == ' ') && (end == extensions.size() || extensions[end] == ' '))
      return true;
    from = p + 1;
  }
}

// Returns the extensions separated by single spaces whichever way the driver supplies them, so
// GLExtensionListed works on both forms. The glGetError call after a failed query clears the error
// flag; otherwise a later CheckGLErrors would report an error that was expected here.
std::string GLExtensionsString() {
  if (const GLubyte* s = glGetString(GL_EXTENSIONS)) return reinterpret_cast<const char*>(s);
  // A core-profile context rejects the single string (GL_INVALID_ENUM) but lists them indexed.
  glGetError();
  std::string result;
  // The indexed query exists from version 3.0 on. Below that the result stays empty and every
  // extension then counts as absent.
  if (LoaderHasVersion(3, 0)) {
    const GLint n = glGetInteger(GL_NUM_EXTENSIONS);
    for (GLint i = 0; i < n; ++i) {
      const GLubyte* e = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
      if (!e) continue;
      if (!result.empty()) result += ' ';
      result += reinterpret_cast<const char*>(e);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Memory information

TGLMemoryInfo::TGLMemoryInfo() {
  // The extension list is read again here rather than handed over by TGLFeatures, so this object
  // needs nothing but a current context to be built.
  const std::string extensions = GLExtensionsString();
  NvidiaMemoryInfo = GLExtensionListed(extensions, "GL_NVX_gpu_memory_info");
  AtiMemoryInfo = GLExtensionListed(extensions, "GL_ATI_meminfo");
  Refresh();
}

// Each vendor extension fills its own fields: the NVX one gives Total and Current, the ATI one
// gives the three free-memory figures. Fields whose extension is absent are not touched, and
// GLInformationString prints a zero as unknown.
void TGLMemoryInfo::Refresh() {
  if (NvidiaMemoryInfo) {
    Total = glGetInteger(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX);
    Current = glGetInteger(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX);
  }
  if (AtiMemoryInfo) {
    // Buffer and renderbuffer figures are asked for only when GLFeatures reports those objects as
    // supported. GLFeatures must therefore already be set when this runs, or both are skipped.
    if (GLFeatures && GLFeatures->VertexBufferObjects) CurrentVbo = glGetInteger(GL_VBO_FREE_MEMORY_ATI);
    CurrentTextures = glGetInteger(GL_TEXTURE_FREE_MEMORY_ATI);
    if (GLFeatures && GLFeatures->FramebufferSupport != TGLSupport::gsNone)
      CurrentRenderbuffers = glGetInteger(GL_RENDERBUFFER_FREE_MEMORY_ATI);
  }
}

// ---------------------------------------------------------------------------------------------
// Features

namespace {

// Maps extension names to the compression formats they bring. Without GL_ARB_texture_compression
// the set is empty, even if the driver lists format-specific extensions.
TTextureCompressions DetectCompressions(const std::string& extensions) {
  using C = TTextureCompression;
  TTextureCompressions r;
  auto has = [&](std::string_view name) { return GLExtensionListed(extensions, name); };
  if (!has("GL_ARB_texture_compression")) return r;
  // Adds to a set, so formats announced by several extensions do no harm: DXT1 may come from both
  // the s3tc and the dxt1 names.
  auto add = [&](std::initializer_list<C> values) {
    for (C c : values) r.Include(c);
  };
  if (has("GL_OES_texture_compression_S3TC") || has("GL_EXT_texture_compression_s3tc") ||
      has("GL_NV_texture_compression_s3tc"))
    add({C::tcDxt1_RGB, C::tcDxt1_RGBA, C::tcDxt3, C::tcDxt5});
  if (has("GL_EXT_texture_compression_dxt1")) add({C::tcDxt1_RGB, C::tcDxt1_RGBA});
  if (has("GL_EXT_texture_compression_dxt3")) add({C::tcDxt3});
  if (has("GL_EXT_texture_compression_dxt5")) add({C::tcDxt5});
  if (has("GL_IMG_texture_compression_pvrtc"))
    add({C::tcPvrtc1_4bpp_RGB, C::tcPvrtc1_2bpp_RGB, C::tcPvrtc1_4bpp_RGBA, C::tcPvrtc1_2bpp_RGBA});
  if (has("GL_IMG_texture_compression_pvrtc2")) add({C::tcPvrtc2_4bpp, C::tcPvrtc2_2bpp});
  if (has("GL_AMD_compressed_ATC_texture") || has("GL_ATI_texture_compression_atitc"))
    add({C::tcATITC_RGB, C::tcATITC_RGBA_ExplicitAlpha, C::tcATITC_RGBA_InterpolatedAlpha});
  if (has("GL_OES_compressed_ETC1_RGB8_texture")) add({C::tcETC1});
  // The loop walks the enumeration by number, so all ASTC formats must stay contiguous in
  // TTextureCompression, with tcASTC_4x4_RGBA first and tcASTC_12x12_SRGB8_ALPHA8 last. A value
  // inserted between them would be reported as supported too.
  if (has("GL_KHR_texture_compression_astc_ldr") || has("GL_KHR_texture_compression_astc_hdr"))
    for (int c = static_cast<int>(C::tcASTC_4x4_RGBA); c <= static_cast<int>(C::tcASTC_12x12_SRGB8_ALPHA8); ++c)
      r.Include(static_cast<C>(c));
  return r;
}

}  // namespace

// Needs a current GL context and a GLVersion already built from it; with a null GLVersion every
// version flag comes out false. Later fields depend on earlier ones, so the order of the blocks
// matters.
TGLFeatures::TGLFeatures() {
  const std::string extensions = GLExtensionsString();
  auto has = [&](std::string_view name) { return GLExtensionListed(extensions, name); };
  // A version counts only if the driver's version string and the loader both reach it. The loader
  // encodes versions as major * 10 + minor, so 3.3 needs at least 33 from epoxy_gl_version().
  auto version = [&](int major, int minor) {
    return GLVersion && GLVersion->AtLeast(major, minor) && LoaderHasVersion(major, minor);
  };
  Version_1_2 = version(1, 2);
  Version_1_3 = version(1, 3);
  Version_1_4 = version(1, 4);
  Version_1_5 = version(1, 5);
  Version_2_0 = version(2, 0);
  Version_2_1 = version(2, 1);
  Version_3_0 = version(3, 0);
  Version_3_1 = version(3, 1);
  Version_3_2 = version(3, 2);
  Version_3_3 = version(3, 3);
  Version_4_0 = version(4, 0);

  ARB_window_pos = has("GL_ARB_window_pos");
  MESA_window_pos = has("GL_MESA_window_pos");
  ARB_shadow = has("GL_ARB_shadow");
  EXT_fog_coord = has("GL_EXT_fog_coord");
  NV_multisample_filter_hint = has("GL_NV_multisample_filter_hint");

  // GL_CLAMP_TO_EDGE entered the core in 1.2. The older GL_CLAMP can blend the border color in at
  // the edges under linear filtering.
  ClampToEdgeMode = Version_1_2 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  MaxTextureSize = glGetInteger(GL_MAX_TEXTURE_SIZE);
  MaxLights = glGetInteger(GL_MAX_LIGHTS);
  MaxTextureUnitsShaders = glGetInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
  // Multitexturing became core in 1.3; without it there is the single classic unit, and the limit
  // is not queried.
  MaxTextureUnitsFixedFunction = Version_1_3 ? glGetInteger(GL_MAX_TEXTURE_UNITS) : 1;

  if (Version_1_3) CubeMapSupport = TGLSupport::gsStandard;
  else if (has("GL_ARB_texture_cube_map")) CubeMapSupport = TGLSupport::gsExtension;
  // The limit is queried only when cube maps exist, because the enum would otherwise raise a GL
  // error.
  MaxCubeMapTextureSize =
      CubeMapSupport != TGLSupport::gsNone ? glGetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE) : 0;

  if (Version_1_2) Texture3DSupport = TGLSupport::gsStandard;
  else if (has("GL_EXT_texture3D")) Texture3DSupport = TGLSupport::gsExtension;
  if (Texture3DSupport != TGLSupport::gsNone) {
    Max3DTextureSize = glGetInteger(GL_MAX_3D_TEXTURE_SIZE);
    // A driver that claims 3D textures but allows size 0 is treated as having none. Later code
    // tests Texture3DSupport alone, so withdrawing it here is what keeps GLEnableTexture away from
    // GL_TEXTURE_3D.
    if (Max3DTextureSize == 0) {
      Texture3DSupport = TGLSupport::gsNone;
      LogLine("OpenGL",
              "Buggy OpenGL 3D texture support: reported as supported, but "
              "GL_MAX_3D_TEXTURE_SIZE[_EXT] is zero. (Bug may be found on Mesa 7.0.4.)");
    }
  }

  EXT_texture_filter_anisotropic = has("GL_EXT_texture_filter_anisotropic");
  // 0 marks the extension as absent.
  MaxTextureMaxAnisotropy =
      EXT_texture_filter_anisotropic ? glGetFloat(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT) : 0.0f;

  ARB_occlusion_query = has("GL_ARB_occlusion_query");
  // The ARB entry point may be called only when its extension is listed.
  if (ARB_occlusion_query) {
    GLint bits = 0;
    glGetQueryivARB(GL_SAMPLES_PASSED_ARB, GL_QUERY_COUNTER_BITS_ARB, &bits);
    QueryCounterBits = bits;
  }

  // GL_ARB_framebuffer_object uses the same unsuffixed functions as core 3.0, so it counts as
  // standard. The EXT version has functions with the EXT suffix, and GenerateMipmap picks its call
  // by this distinction.
  if (Version_3_0 || has("GL_ARB_framebuffer_object")) FramebufferSupport = TGLSupport::gsStandard;
  else if (has("GL_EXT_framebuffer_object")) FramebufferSupport = TGLSupport::gsExtension;
  if (FramebufferSupport != TGLSupport::gsNone) {
    MaxRenderbufferSize = glGetInteger(GL_MAX_RENDERBUFFER_SIZE);
    if (MaxRenderbufferSize == 0) {
      FramebufferSupport = TGLSupport::gsNone;
      LogLine("OpenGL",
              "Buggy OpenGL Framebuffer: reported as supported, but "
              "GL_MAX_RENDERBUFFER_SIZE[_EXT] is zero. (Bug may be found on Mesa 7.0.4.)");
    }
  }
  EXT_framebuffer_blit = has("GL_EXT_framebuffer_blit");
  MultiTexturing = Version_1_3;
  // Must follow the renderbuffer check above, which can still withdraw FramebufferSupport. The EXT
  // form of framebuffers is not enough here.
  FramebufferMultiSampling = FramebufferSupport == TGLSupport::gsStandard &&
                             has("GL_ARB_texture_multisample") &&
                             !(GLVersion && GLVersion->BuggyFBOMultiSampling);

  ARB_multisample = has("GL_ARB_multisample");
  // Stays 1 unless the context has a sample buffer with more than one sample per pixel. GL_SAMPLES
  // of 4 gives 4, while 0 or 1 logs a warning and keeps 1, so the field is never zero.
  MultiSamplingSamples = 1;
  if (ARB_multisample && glGetInteger(GL_SAMPLE_BUFFERS_ARB) != 0) {
    const int32_t samples = glGetInteger(GL_SAMPLES_ARB);
    if (samples <= 1) {
      LogWarning("MultiSampling",
                 Format("We successfully got multi-sampling buffer, but only %d samples per "
                        "pixel. This doesn't make much sense, assuming buggy OpenGL "
                        "implementation, and anti-aliasing may not work.",
                        samples));
    } else {
      MultiSamplingSamples = static_cast<uint32_t>(samples);
    }
  }

  PackedDepthStencil = has("GL_EXT_packed_depth_stencil");
  // Four bits let a stencil value run from 0 to 15.
  EnoughStencilBits = glGetInteger(GL_STENCIL_BITS) >= 4;
  NonPowerOfTwoTextures = has("GL_ARB_texture_non_power_of_two") || Version_2_0;
  CompressedTextures = DetectCompressions(extensions);
  // Must be set before EnableFixedFunction below, which depends on it.
  VertexBufferObjects = Version_1_5 && !(GLVersion && GLVersion->BuggyVBO);
  // Constant blend factors come with the imaging subset from 1.2 on, or with core 1.4, and are
  // turned off for Fglrx in either case.
  BlendConstantColor = ((Version_1_2 && has("GL_ARB_imaging")) || Version_1_4) &&
                       !(GLVersion && GLVersion->Fglrx);
  FloatTextures = has("GL_ATI_texture_float") || has("GL_ARB_texture_float");
  DepthTextures = has("GL_ARB_depth_texture");

  if (Version_2_0) ShadersSupport = TGLSupport::gsStandard;
  else if (has("GL_ARB_shader_objects") && has("GL_ARB_vertex_shader") &&
           has("GL_ARB_fragment_shader") && has("GL_ARB_shading_language_100"))
    ShadersSupport = TGLSupport::gsExtension;
  // The fixed-function pipeline is given up only when standard shaders and vertex buffers are both
  // there and no pure-pipeline bug is flagged. A 2.0 context with working buffers gives false; a
  // 1.5 context gives true. So whenever this is false, VertexBufferObjects is true, and the shader
  // path of DrawPrimitive2D counts on that.
  EnableFixedFunction = !(ShadersSupport == TGLSupport::gsStandard && VertexBufferObjects &&
                          !(GLVersion && GLVersion->BuggyPureShaderPipeline));

  MaxClipPlanes = glGetInteger(0x0D32);
  MaxViewportDimensions = glGetVector2Integer(GL_MAX_VIEWPORT_DIMS);

  // The pointer has to be published before TGLMemoryInfo is created, because its Refresh reads
  // GLFeatures to decide which figures it may query.
  GLFeatures = this;
  GPUCompressionsKnown = true;
  GPUCompressions = CompressedTextures;
  MemoryInfo = std::make_unique<TGLMemoryInfo>();
}

TGLFeatures::~TGLFeatures() {
  // The comparison keeps the deletion of one instance from clearing the pointer to another.
  if (GLFeatures == this) GLFeatures = nullptr;
}

// The two pipelines have separate limits; the one that applies follows from EnableFixedFunction,
// the same flag that selects the drawing path.
int32_t TGLFeatures::MaxTextureUnits() const {
  return EnableFixedFunction ? MaxTextureUnitsFixedFunction : MaxTextureUnitsShaders;
}

// ---------------------------------------------------------------------------------------------
// Information

void GLInformationInitialize() {
  // Needs the new context to be current, and may run again for another context, as the old objects
  // are replaced. GLVersion has to exist before TGLFeatures is built, since its constructor reads
  // the version and the bug flags.
  RegisterCloseHandler();
  InstallUIRenderHooks();
  // The pointer is nulled at once so that nothing called before the new object exists can reach
  // the deleted one.
  delete GLVersion;
  GLVersion = nullptr;
  const std::string renderer = GLString(GL_RENDERER);
  const std::string vendor = GLString(GL_VENDOR);
  const std::string version = GLString(GL_VERSION);
  GLVersion = new TGLVersion(version, vendor, renderer);
  // The destructor clears GLFeatures and the constructor on the next line sets it, so the result
  // of `new` is not stored here; ownership lies with the global.
  delete GLFeatures;
  new TGLFeatures();  // becomes GLFeatures
  // A new context: nothing known about its state.
  ForgetDrawStates();
  // Comes last because the report contains nothing but a "Not available" note until both GLVersion
  // and GLFeatures are set.
  LogMultiline("Rendering Context Initialization", GLInformationString());
}

// Builds the report from the stored features plus live queries, so once those objects exist the
// context must still be current.
std::string GLInformationString() {
  std::string s = "OpenGL information (detected by " + ApplicationName() + "):" + NL + NL;
  if (!GLVersion || !GLFeatures)
    return s + "Not available: no OpenGL context was initialized.";
  const TGLVersion& v = *GLVersion;
  const TGLFeatures& f = *GLFeatures;
  auto line = [&](const std::string& text) { s += text; s += NL; };

  line("--------");
  line("Version:");
  line("  Version string: " + GLString(GL_VERSION));
  line(Format("  Version parsed: major: %d, minor: %d, release exists: %s, release: %d, "
              "vendor-specific information: \"%s\"",
              v.Major, v.Minor, BoolStr(v.ReleaseExists), v.Release, v.VendorInfo));
  // Arguments are matched to the placeholders by position, so a new line in the text needs its
  // value at the same place in the list.
  line(FormatArgs(
      "  Vendor-specific version parsed: major: %d, minor: %d, release: %d\r\n"
      "  Vendor: %s\r\n"
      "  Vendor type: %s\r\n"
      "\r\n"
      "  Renderer: %s\r\n"
      "  Fglrx (ATI on Linux): %s\r\n"
      "  Mesa: %s\r\n"
      "\r\n"
      "  Buggy glGenerateMipmap(EXT): %s\r\n"
      "  Buggy GL_LIGHT_MODEL_TWO_SIDE: %s\r\n"
      "  Buggy VBO: %s\r\n"
      "  Buggy shader shadow map: %s\r\n"
      "  Buggy FBO rendering to multi-sampling texture: %s\r\n"
      "  Buggy FBO rendering to cube map texture: %s\r\n"
      "  Buggy swap buffers with non-standard glViewport: %s\r\n"
      "  Buggy 32-bit depth buffer: %s\r\n"
      "  Buggy GLSL gl_FrontFacing: %s\r\n"
      "  Buggy GLSL read varying: %s\r\n"
      "  Buggy Pure Shader Pipeline: %s\r\n"
      "  Buggy Texture Size Above 2048: %s\r\n"
      "  Buggy Shader Bump Mapping num_steps: %s",
      {v.VendorMajor, v.VendorMinor, v.VendorRelease, GLString(GL_VENDOR),
       VendorTypeToStr(v.VendorType), GLString(GL_RENDERER), BoolStr(v.Fglrx), BoolStr(v.Mesa),
       BoolStr(v.BuggyGenerateMipmap), BoolStr(v.BuggyLightModelTwoSide), BoolStr(v.BuggyVBO),
       BoolStr(v.BuggyShaderShadowMap), BoolStr(v.BuggyFBOMultiSampling),
       BoolStr(v.BuggyFBOCubeMap), BoolStr(v.BuggySwapNonStandardViewport),
       BoolStr(v.BuggyDepth32), BoolStr(v.BuggyGLSLFrontFacing), BoolStr(v.BuggyGLSLReadVarying),
       BoolStr(v.BuggyPureShaderPipeline), BoolStr(v.BuggyTextureSizeAbove2048),
       BoolStr(v.BuggyShaderBumpMappingNumSteps)}));
  line("");

  line("------------------------");
  line("Real versions available:");
  line("(checks both version string and actual functions availability in GL library, to "
       "secure from buggy implementations)");
  line("");
  // These flags combine version string and loader, so an entry can be false although the version
  // string printed above claims that version.
  const std::pair<const char*, bool> versions[] = {
      {"1.2", f.Version_1_2}, {"1.3", f.Version_1_3}, {"1.4", f.Version_1_4},
      {"1.5", f.Version_1_5}, {"2.0", f.Version_2_0}, {"2.1", f.Version_2_1},
      {"3.0", f.Version_3_0}, {"3.1", f.Version_3_1}, {"3.2", f.Version_3_2},
      {"3.3", f.Version_3_3}, {"4.0", f.Version_4_0}};
  for (const auto& [name, value] : versions) line(std::string("  ") + name + ": " + BoolStr(value));
  line("");

  std::string compressions;
  // Walks every enumeration value by number to keep the names in declaration order; the separator
  // goes before each name but the first.
  for (size_t c = 0; c < TextureCompressionCount; ++c) {
    const auto tc = static_cast<TTextureCompression>(c);
    if (!f.CompressedTextures.Contains(tc)) continue;
    if (!compressions.empty()) compressions += ", ";
    compressions += TextureCompressionToString(tc);
  }
  line("---------");
  line("Features:");
  line("  Shaders (GLSL) support: " + GLSupportName(f.ShadersSupport));
  line("  => Enable deprecated (fixed-function) support: " + BoolStr(f.EnableFixedFunction));
  line("  Multi-texturing: " + BoolStr(f.MultiTexturing));
  line("  Framebuffer Object: " + GLSupportNameFramebuffer(f.FramebufferSupport));
  line("  Multi-sampling for FBO buffers and textures: " + BoolStr(f.FramebufferMultiSampling));
  line("  Vertex Buffer Object: " + BoolStr(f.VertexBufferObjects));
  line("  GenerateMipmap available (and reliable): " + BoolStr(HasGenerateMipmap()));
  line("  Cube map textures: " + GLSupportName(f.CubeMapSupport));
  line("  Compressed textures supported: [" + compressions + "]");
  line("  3D textures: " + GLSupportName(f.Texture3DSupport));
  line("  Textures non-power-of-2: " + BoolStr(f.NonPowerOfTwoTextures));
  line("  Blend constant parameter: " + BoolStr(f.BlendConstantColor));
  line("  Float textures: " + BoolStr(f.FloatTextures));
  line("  Depth textures: " + BoolStr(f.DepthTextures));
  line("  Packed depth + stencil: " + BoolStr(f.PackedDepthStencil));
  line("");
  line("  All extensions: " + GLExtensionsString());
  line("");

  // Asks the driver directly. A name this context does not accept prints as 0, because
  // glGetInteger starts from zeros.
  auto integer = [](GLenum name) { return IntToStr(glGetInteger(name)); };
  line("---------------------------");
  line("Current buffers bit depths:");
  line("  Color (red / green / blue / alpha): " + integer(GL_RED_BITS) + " / " +
       integer(GL_GREEN_BITS) + " / " + integer(GL_BLUE_BITS) + " / " + integer(GL_ALPHA_BITS));
  line("  Depth: " + integer(GL_DEPTH_BITS));
  line("  Index: " + integer(GL_INDEX_BITS));
  line("  Stencil: " + integer(GL_STENCIL_BITS));
  line("  Accumulation (red / green / blue / alpha): " + integer(GL_ACCUM_RED_BITS) + " / " +
       integer(GL_ACCUM_GREEN_BITS) + " / " + integer(GL_ACCUM_BLUE_BITS) + " / " +
       integer(GL_ACCUM_ALPHA_BITS));
  line("  Double buffer: " + BoolStr(glGetInteger(GL_DOUBLEBUFFER) == 1));
  line("  Multi-sampling (full-screen anti-aliasing) possible: " + BoolStr(f.ARB_multisample));
  line("    Current: " + UIntToStr(f.MultiSamplingSamples) + " samples per pixel");
  line("");

  line("-------------");
  line("Stack depths:");
  line("  Attributes: " + integer(GL_MAX_ATTRIB_STACK_DEPTH));
  line("  Client attributes: " + integer(GL_MAX_CLIENT_ATTRIB_STACK_DEPTH));
  line("  Modelview: " + integer(GL_MAX_MODELVIEW_STACK_DEPTH));
  line("  Projection: " + integer(GL_MAX_PROJECTION_STACK_DEPTH));
  line("  Texture: " + integer(GL_MAX_TEXTURE_STACK_DEPTH));
  line("  Name: " + integer(GL_MAX_NAME_STACK_DEPTH));
  line("");

  line("-------");
  line("Limits:");
  line("  Max clip planes: " + IntToStr(f.MaxClipPlanes));
  line("  Max lights (fixed-function limit): " + IntToStr(f.MaxLights));
  line("  Max eval order: " + integer(GL_MAX_EVAL_ORDER));
  line("  Max list nesting: " + integer(GL_MAX_LIST_NESTING));
  line("  Max pixel map table: " + integer(GL_MAX_PIXEL_MAP_TABLE));
  line("  Max texture size: " + IntToStr(f.MaxTextureSize));
  line("  Max viewport dims (width, height): " + IntToStr(f.MaxViewportDimensions[0]) + " " +
       IntToStr(f.MaxViewportDimensions[1]));
  line("  Max texture units (shader pipeline): " + IntToStr(f.MaxTextureUnitsShaders));
  line("  Max texture units (fixed-function): " + IntToStr(f.MaxTextureUnitsFixedFunction));
  // When the feature is absent its limit is replaced by words, so that a 0 is not read as a real
  // limit. The entries below do the same.
  line("  Max cube map texture size: " + (f.CubeMapSupport != TGLSupport::gsNone
                                              ? IntToStr(f.MaxCubeMapTextureSize)
                                              : std::string("Cube maps not available")));
  line("  Max 3d texture size: " + (f.Texture3DSupport != TGLSupport::gsNone
                                        ? IntToStr(f.Max3DTextureSize)
                                        : std::string("3D textures not available")));
  line("  Max texture max anisotropy: " +
       (f.EXT_texture_filter_anisotropic ? FloatToStr(f.MaxTextureMaxAnisotropy)
                                         : std::string("EXT_texture_filter_anisotropic not available")));
  line("  Query counter bits (for occlusion query): " +
       (f.ARB_occlusion_query ? IntToStr(f.QueryCounterBits)
                              : std::string("ARB_occlusion_query not available")));
  line("  Max renderbuffer size: " + (f.FramebufferSupport != TGLSupport::gsNone
                                          ? IntToStr(f.MaxRenderbufferSize)
                                          : std::string("Framebuffer not available")));
  line("");

  // Zero stands for "no figure", so 0 prints as "0 (unknown)" and 2048 as "2048". A genuine zero
  // cannot be told apart from a missing one.
  auto memory = [](int32_t kb) { return IntToStr(kb) + (kb == 0 ? " (unknown)" : ""); };
  // The figures are those of the last Refresh; the report does not take new ones. A missing object
  // prints as unknown throughout.
  const TGLMemoryInfo* m = f.MemoryInfo.get();
  line("-------");
  line("Memory (in Kb):");
  line("  Total: " + memory(m ? m->Total : 0));
  line("  Current: " + memory(m ? m->Current : 0));
  line("  Current for VBO: " + memory(m ? m->CurrentVbo : 0));
  line("  Current for Textures: " + memory(m ? m->CurrentTextures : 0));
  // Added without `line`, so the report does not end in a line break.
  s += "  Current for Renderbuffers: " + memory(m ? m->CurrentRenderbuffers : 0);

  // Some of the queries above name state that core profiles removed. Checking here logs the
  // resulting error next to the report instead of leaving it for an unrelated later check.
  CheckGLErrors();
  return s;
}

// Runs as the context-close handler and again from FinalizeOstrelGLUtils; a second run finds null
// pointers, on which delete does nothing. The drawing resources are deleted through GL calls, so
// the context should still be current when they exist.
void FreeGLInformation() {
  ForgetDrawStates();
  delete Primitive2DResources;
  Primitive2DResources = nullptr;
  delete GLVersion;
  GLVersion = nullptr;
  delete GLFeatures;
  GLFeatures = nullptr;
}

// GLInformationInitialize repeats both steps, so the order of the two functions does not matter
// for the close handler.
void InitializeOstrelGLUtils() {
  RegisterCloseHandler();
  InstallUIRenderHooks();
}

void FinalizeOstrelGLUtils() {
  // The dereference is valid because CloseHandlerRegistered has just found the properties object
  // non-null. The handler is removed first, so a context closing later no longer calls into this
  // unit.
  if (CloseHandlerRegistered())
    ApplicationProperties(false)->OnGLContextClose.Remove(MakeMethod(&FreeGLInformation));
  FreeGLInformation();
}

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

const char* GLErrorText(uint32_t code) {
  switch (code) {
    case GL_NO_ERROR: return "No error has been recorded.";
    case GL_INVALID_ENUM: return "An unacceptable value is specified for an enumerated argument.";
    case GL_INVALID_VALUE: return "A numeric argument is out of range.";
    case GL_INVALID_OPERATION: return "The specified operation is not allowed in the current state.";
    case GL_STACK_OVERFLOW: return "Stack overflow";
    case GL_STACK_UNDERFLOW: return "Stack underflow";
    case GL_OUT_OF_MEMORY: return "There is not enough memory left to execute the command.";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "The command is trying to render to or read from the framebuffer while the "
             "currently bound framebuffer is not framebuffer complete (i.e. the return value "
             "from glCheckFramebufferStatus is not GL_FRAMEBUFFER_COMPLETE).";
    default: return "Unknown error.";
  }
}

}  // namespace

// Puts the additional info, if given, on a line of its own. For GL_INVALID_ENUM and "Loading", the
// text is "Loading", a line break, then "OpenGL error (1280): " and the description.
std::string GLErrorString(uint32_t errorCode, const std::string& additionalInfo) {
  std::string s = additionalInfo.empty() ? std::string() : additionalInfo + NL;
  return s + Format("OpenGL error (%d): %s", errorCode, GLErrorText(errorCode));
}

EOpenGLError::EOpenGLError(uint32_t errorCode, const std::string& additionalInfo)
    : Exception(GLErrorString(errorCode, additionalInfo)), FErrorCode(errorCode) {}

// Reads one error, which also clears it in GL. Ordinary errors are logged and never thrown;
// running out of memory goes to GLOutOfMemory, which may throw.
void CheckGLErrors(const std::string& additionalInfo) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return;
  if (error == GL_OUT_OF_MEMORY) {
    GLOutOfMemory(additionalInfo);
    return;
  }
  LogWarning("OpenGL", GLErrorString(error, additionalInfo));
}

// Also usable by code that notices a lack of memory without asking glGetError; the error code is
// filled in here.
void GLOutOfMemory(const std::string& additionalInfo) {
  if (GLOutOfMemoryError) throw EOpenGLOutOfMemoryError(GL_OUT_OF_MEMORY, additionalInfo);
  LogWarning("OpenGL", GLErrorString(GL_OUT_OF_MEMORY, additionalInfo));
}

// ---------------------------------------------------------------------------------------------
// Queries and shortcuts

float glGetFloat(uint32_t parameterName) {
  // Four slots because GL writes as many values as the parameter has, whatever the caller wants.
  // Parameters with more than four values, such as the 16 of a matrix, must not be queried this
  // way.
  GLfloat v[4] = {0, 0, 0, 0};
  glGetFloatv(parameterName, v);
  return v[0];
}

int32_t glGetInteger(uint32_t parameterName) {
  // The zeros matter: a rejected query leaves the array untouched and yields 0, which the feature
  // checks read as "not there". The first of up to four values is returned, as for
  // GL_TEXTURE_FREE_MEMORY_ATI, which writes four.
  GLint v[4] = {0, 0, 0, 0};
  glGetIntegerv(parameterName, v);
  return v[0];
}

// For parameters with a pair of values, such as the width and height of GL_MAX_VIEWPORT_DIMS.
TVector2Integer glGetVector2Integer(uint32_t parameterName) {
  GLint v[4] = {0, 0, 0, 0};
  glGetIntegerv(parameterName, v);
  return TVector2Integer(v[0], v[1]);
}

void GLSetColor3(const TOstrelColorRGB& color) {
  glColor3fv(color.Data);
  // glColor3 sets alpha to 1 in GL, so the mirror stores 1 as well.
  CurrentColor = Vector4(color, 1.0f);
}

void GLSetColor4(const TOstrelColor& color) {
  glColor4fv(color.Data);
  CurrentColor = color;
}

void GLClipPlane(uint32_t plane, const TVector4Double& equation) { glClipPlane(plane, equation.Data); }
void GLMaterial(uint32_t face, uint32_t parameterName, const TVector4& value) {
  glMaterialfv(face, parameterName, value.Data);
}
void GLVertex3(const TVector3& value) { glVertex3fv(value.Data); }
void GLVertex4(const TVector4& value) { glVertex4fv(value.Data); }
void GLTexGen(uint32_t coord, uint32_t parameterName, const TVector4& value) {
  glTexGenfv(coord, parameterName, value.Data);
}
void GLLightVector(uint32_t light, uint32_t parameterName, const TVector4& value) {
  glLightfv(light, parameterName, value.Data);
}
// Only for parameters that take three floats, such as GL_SPOT_DIRECTION. GL_POSITION and the light
// colors read four, which would run past the end of a TVector3; the overload above is for them.
void GLLightVector(uint32_t light, uint32_t parameterName, const TVector3& value) {
  glLightfv(light, parameterName, value.Data);
}
void GLFogColor(uint32_t parameterName, const TVector4& value) { glFogfv(parameterName, value.Data); }
// GL reads 16 consecutive floats column by column, so Data[0] is taken as the first column.
void GLMultMatrix(const TMatrix4& matrix) { glMultMatrixf(&matrix.Data[0][0]); }
void GLLoadMatrix(const TMatrix4& matrix) { glLoadMatrixf(&matrix.Data[0][0]); }
void GLTexEnv(uint32_t target, uint32_t parameterName, const TVector4& value) {
  glTexEnvfv(target, parameterName, value.Data);
}

// Changes GL directly, behind the back of the draw state cache. The matching cache entry is then
// forgotten, or a later cached call could skip a change that is needed. Capabilities that fall to
// the default case leave the cache as it is.
void GLSetEnabled(uint32_t capability, bool value) {
  if (value) glEnable(capability);
  else glDisable(capability);
  if (TDrawState* state = KnowingDrawState()) {
    switch (capability) {
      case GL_BLEND: state->ForgetBlending(); break;
      case GL_ALPHA_TEST: state->ForgetAlphaTest(); break;
      // The three targets share one cache entry, since the cache stores a single current texture
      // target rather than three switches.
      case GL_TEXTURE_2D:
      case GL_TEXTURE_CUBE_MAP:
      case GL_TEXTURE_3D: state->ForgetTextureTarget(); break;
      default: break;
    }
  }
}

// The name is zeroed in the caller's variable, so a second call does nothing, and a buffer that
// was never created costs neither a GL call nor the cached state.
void GLFreeBuffer(uint32_t& buffer) {
  if (buffer == 0) return;
  glDeleteBuffers(1, &buffer);
  buffer = 0;
  // The name may come back for another buffer; bindings and array pointers are unknown now.
  ForgetDrawStates();
}

// ---------------------------------------------------------------------------------------------
// Blending, textures, mipmaps

uint32_t BlendingSourceFactorToGL(TBlendingSourceFactor factor) {
  // Indexed by the enumeration value without a range check, so the order must match
  // TBlendingSourceFactor exactly.
  static constexpr GLenum table[] = {
      GL_SRC_ALPHA,          GL_ONE_MINUS_SRC_ALPHA,      GL_ZERO,
      GL_ONE,                GL_DST_COLOR,                GL_SRC_COLOR,
      GL_DST_ALPHA,          GL_ONE_MINUS_DST_COLOR,      GL_ONE_MINUS_SRC_COLOR,
      GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE,      GL_CONSTANT_COLOR,
      GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA,     GL_ONE_MINUS_CONSTANT_ALPHA};
  return table[static_cast<size_t>(factor)];
}

uint32_t BlendingDestinationFactorToGL(TBlendingDestinationFactor factor) {
  // Not the same table as for sources: GL_SRC_ALPHA_SATURATE is missing, so the two run alike up
  // to index 9, while index 10 is GL_SRC_ALPHA_SATURATE there and GL_CONSTANT_COLOR here.
  static constexpr GLenum table[] = {
      GL_SRC_ALPHA,          GL_ONE_MINUS_SRC_ALPHA,      GL_ZERO,
      GL_ONE,                GL_DST_COLOR,                GL_SRC_COLOR,
      GL_DST_ALPHA,          GL_ONE_MINUS_DST_COLOR,      GL_ONE_MINUS_SRC_COLOR,
      GL_ONE_MINUS_DST_ALPHA, GL_CONSTANT_COLOR,          GL_ONE_MINUS_CONSTANT_COLOR,
      GL_CONSTANT_ALPHA,     GL_ONE_MINUS_CONSTANT_ALPHA};
  return table[static_cast<size_t>(factor)];
}

// Sets the function directly, so the cached one is forgotten, as in GLSetEnabled.
void GLBlendFunction(TBlendingSourceFactor source, TBlendingDestinationFactor destination) {
  glBlendFunc(BlendingSourceFactorToGL(source), BlendingDestinationFactorToGL(destination));
  if (TDrawState* state = KnowingDrawState()) state->ForgetBlendFunction();
}

// Leaves at most the requested target enabled and returns whether it could be. The others must be
// switched off because fixed-function GL prefers cube map over 3D over 2D when several are on.
// Asking for a cube map without support disables the rest and returns false. Without fixed
// function there is nothing to enable, as shaders choose the target by sampler type, so the answer
// is true.
bool GLEnableTexture(TEnableTextureTarget target) {
  if (!GLFeatures || !GLFeatures->EnableFixedFunction) return true;
  bool result = true;
  GLSetEnabled(GL_TEXTURE_2D, target == TEnableTextureTarget::et2D);
  if (GLFeatures->CubeMapSupport != TGLSupport::gsNone)
    GLSetEnabled(GL_TEXTURE_CUBE_MAP, target == TEnableTextureTarget::etCubeMap);
  else if (target == TEnableTextureTarget::etCubeMap)
    result = false;
  if (GLFeatures->Texture3DSupport != TGLSupport::gsNone)
    GLSetEnabled(GL_TEXTURE_3D, target == TEnableTextureTarget::et3D);
  else if (target == TEnableTextureTarget::et3D)
    result = false;
  return result;
}

// glGenerateMipmap arrived with framebuffer objects, so their support decides. Unlike
// GenerateMipmap, this also takes the driver bug flag into account.
bool HasGenerateMipmap() {
  return GLFeatures && GLFeatures->FramebufferSupport != TGLSupport::gsNone &&
         !(GLVersion && GLVersion->BuggyGenerateMipmap);
}

// Throws when framebuffers are unsupported or no context was initialized. The bug flag is not
// looked at here, so callers that want to respect it ask HasGenerateMipmap first.
void GenerateMipmap(uint32_t target) {
  const TGLSupport support = GLFeatures ? GLFeatures->FramebufferSupport : TGLSupport::gsNone;
  switch (support) {
    case TGLSupport::gsNone:
      throw EGenerateMipmapNotAvailable("Framebuffer not supported, glGenerateMipmap[EXT] not available");
    case TGLSupport::gsExtension:
      glGenerateMipmapEXT(target);
      break;
    case TGLSupport::gsStandard:
      glGenerateMipmap(target);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// 2D primitives

namespace {

// Turns pixel positions into clip coordinates. With a viewport 800 wide, x = 0 becomes -1, 400
// becomes 0 and 800 becomes 1.
const char* const Primitive2DVertexShader =
    "/* Simple shader to draw a 2D primitive: vertex stage. */\n"
    "attribute vec2 vertex;\n"
    "uniform vec2 viewport_size;\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = vec4(vertex * 2.0 / viewport_size - vec2(1.0), 0.0, 1.0);\n"
    "}\n";

// The precision line is for OpenGL ES, whose fragment shaders have no default precision for
// floats.
const char* const Primitive2DFragmentShader =
    "/* Simple shader to draw a 2D primitive: fragment stage. */\n"
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform vec4 color;\n"
    "void main(void)\n"
    "{\n"
    "  gl_FragColor = color;\n"
    "}\n";

// The largest vertex array one call accepts: its staging size must fit 32 bits.
constexpr size_t MaxPrimitive2DPoints = 0x10000000;

GLenum PrimitiveModeToGL(TPrimitiveMode mode) {
  switch (mode) {
    case TPrimitiveMode::pmPoints: return GL_POINTS;
    case TPrimitiveMode::pmLineStrip: return GL_LINE_STRIP;
    case TPrimitiveMode::pmLineLoop: return GL_LINE_LOOP;
    case TPrimitiveMode::pmLines: return GL_LINES;
    case TPrimitiveMode::pmTriangleStrip: return GL_TRIANGLE_STRIP;
    case TPrimitiveMode::pmTriangleFan: return GL_TRIANGLE_FAN;
    case TPrimitiveMode::pmTriangles: return GL_TRIANGLES;
  }
  // Reached only for a value outside the enumeration.
  return GL_POINTS;
}

// Everything that may throw works on the local program, and `r` is filled only after linking and
// all lookups succeeded. After a failure r.Program is still null, so the next draw tries again.
// UniformsKnown is cleared because a new program holds none of the remembered values.
void BuildPrimitive2DProgram(TPrimitive2DResources& r) {
  auto program = std::make_unique<TGLSLProgram>();
  program->AttachVertexShader(Primitive2DVertexShader);
  program->AttachFragmentShader(Primitive2DFragmentShader);
  program->Link();
  TGLSLUniform viewportSize = program->FindUniform("viewport_size");
  TGLSLUniform color = program->FindUniform("color");
  TGLSLAttribute vertex = program->Attribute("vertex");
  r.Program = std::move(program);
  r.UniformsKnown = false;
  r.UniformViewportSize = viewportSize;
  r.UniformColor = color;
  r.AttribVertex = vertex;
}

// Radii that describe a drawable ellipse.
bool GoodRadius(float r) { return std::isfinite(r) && r > 0; }

}  // namespace

// GLFreeBuffer and the release of the program need the context they were created in, which is why
// FreeGLInformation runs on context close rather than at program exit alone.
TPrimitive2DResources::~TPrimitive2DResources() {
  GLFreeBuffer(Vbo);
  Program.reset();
  Points.reset();
  PointsAllocated = 0;
}

// Draws `count` points, given in pixels, in one color. The shader path scales them by the viewport
// size; the fixed-function path resets the current matrix and relies on the projection the caller
// has set up. GL state is left as the draw needed it, not restored.
void DrawPrimitive2D(TPrimitiveMode mode, const TVector2* points, size_t count,
                     const TOstrelColor& color, TBlendingSourceFactor blendingSourceFactor,
                     TBlendingDestinationFactor blendingDestinationFactor, bool forceBlending,
                     float lineWidth, uint32_t pointSize) {
  // At 8 bytes a point the limit of 268435456 points gives 2147483648 bytes, which still fits the
  // 32-bit size computed below; the count itself fits the signed GLsizei.
  if (count > MaxPrimitive2DPoints)
    throw EInvalidArgument(Format("Too many points (%d) for DrawPrimitive2D", static_cast<uint64_t>(count)));
  if (!Primitive2DResources) Primitive2DResources = new TPrimitive2DResources();
  TPrimitive2DResources& r = *Primitive2DResources;
  // Without detected features the oldest path is taken: fixed function, reading vertices from
  // client memory.
  const bool fixedFunction = !GLFeatures || GLFeatures->EnableFixedFunction;
  const bool vbo = GLFeatures && GLFeatures->VertexBufferObjects;
  // Done before the test for an empty draw, so a call with count 0 already compiles the program,
  // and a shader error shows up there.
  if (!fixedFunction && !r.Program) BuildPrimitive2DProgram(r);
  // Nothing to draw: no state changes.
  if (count == 0) return;

  if (RenderContext) {
    RenderContext->SetLineWidth(lineWidth);
    RenderContext->SetPointSize(static_cast<float>(pointSize));
  } else {
    glLineWidth(lineWidth);
    glPointSize(static_cast<float>(pointSize));
  }

  TDrawState& state = internal_gl::CurrentDrawState();
  // A NaN alpha fails the comparison, so it counts as opaque.
  const bool blending = forceBlending || color.Data[3] < 1.0f;
  // The factors have no effect while blending is off, so they are set only when it is on. An alpha
  // of 0.5 blends; an alpha of 1 does so only with forceBlending.
  if (blending)
    state.SetBlendFunction(BlendingSourceFactorToGL(blendingSourceFactor),
                           BlendingDestinationFactorToGL(blendingDestinationFactor));
  state.SetBlending(blending);

  // Generated once and reused by later draws; the destructor of the resources frees it.
  if (r.Vbo == 0 && vbo) glGenBuffers(1, &r.Vbo);

  const uint32_t size = static_cast<uint32_t>(count * sizeof(TVector2));
  if (size > r.PointsAllocated) {
    r.Points.reset();
    r.Points.reset(new uint8_t[size]);
    r.PointsAllocated = size;
  }
  // The copy means that GL never holds a pointer to the caller's array, which may be gone once
  // this function returns, as with the local corner arrays in DrawRectangle.
  std::memcpy(r.Points.get(), points, size);

  if (vbo) {
    // glBufferData acts on the bound buffer, so the binding comes first. It replaces the whole
    // contents each time, so nothing from an earlier draw remains.
    state.BindArrayBuffer(r.Vbo);
    glBufferData(GL_ARRAY_BUFFER, size, r.Points.get(), GL_DYNAMIC_DRAW);
  }

  if (!fixedFunction) {
    // Must precede the SetValue calls below, as uniforms are written to the program in use.
    r.Program->Enable();
    const auto location = static_cast<uint32_t>(r.AttribVertex.Location);
    // One bit per attribute: location 2 gives mask 4, which enables that array alone. A shift by
    // 32 or more is undefined, hence the test; a location of -1 becomes 4294967295 after the cast
    // and gives mask 0.
    state.SetVertexAttribArrays(location < 32 ? 1u << location : 0);
    // r.Vbo is not zero here, since fixed function is given up only where vertex buffers work. The
    // final 0 is an offset into that buffer, not an address.
    state.VertexAttribPointer(location, r.Vbo, 2, GL_FLOAT, false, sizeof(TVector2), 0);
    // Client arrays and the alpha test may still be on from fixed-function drawing; a leftover
    // alpha test could discard translucent pixels.
    state.SetClientArrays(0);
    state.SetAlphaTest(false);
    TRectangle viewport;
    if (RenderContext) {
      viewport = RenderContext->Viewport();
    } else {
      GLint v[4] = {0, 0, 0, 0};
      glGetIntegerv(GL_VIEWPORT, v);
      // Width and height are clamped before the cast, as a negative value would turn into a huge
      // unsigned one.
      viewport = Rectangle(v[0], v[1], static_cast<uint32_t>(std::max(v[2], 0)),
                           static_cast<uint32_t>(std::max(v[3], 0)));
    }
    // The shader knows only the size of the viewport, so points count from its lower left corner:
    // with Left = 100, x = 0 lands on window column 100.
    if (viewport.Left != 0 || viewport.Bottom != 0)
      LogWarning("Drawing DrawPrimitive2D (DrawRectangle etc.) when viewport (left,bottom) is "
                 "not (0,0) is undefined now");
    const TVector2 viewportSize =
        Vector2(static_cast<float>(viewport.Width), static_cast<float>(viewport.Height));
    // A program keeps its uniform values between draws, so the size is sent only on first use or
    // after a change. This holds as long as nothing else writes the uniforms of this program.
    if (!r.UniformsKnown || !TVector2::PerfectlyEquals(viewportSize, r.ViewportSizeValue)) {
      r.UniformViewportSize.SetValue(viewportSize);
      r.ViewportSizeValue = viewportSize;
    }
    if (!r.UniformsKnown || !TVector4::PerfectlyEquals(color, r.ColorValue)) {
      r.UniformColor.SetValue(color);
      r.ColorValue = color;
    }
    // Set only after both values were sent, because each test above depends on it.
    r.UniformsKnown = true;
  } else {
    // Fixed-function drawing needs no program bound. With a RenderContext the change goes through
    // it rather than straight to GL.
    if (RenderContext) RenderContext->SetCurrentProgram(nullptr);
    else TGLSLProgram::UseProgram(nullptr);
    glLoadIdentity();
    GLSetColor4(color);
    // Leaves the vertex array as the single active source and no texture target enabled, so
    // nothing from earlier draws reaches the shape or tints its color.
    state.SetVertexAttribArrays(0);
    state.SetAlphaTest(false);
    state.SetTextureTarget(TEnableTextureTarget::etNone);
    state.SetClientArrays(TDrawState::caVertex);
    // The last argument has two meanings: with a buffer it is the byte offset 0 inside it, without
    // one it is the address of the staging memory, which must stay allocated until the draw call
    // has run.
    state.VertexPointer(vbo ? r.Vbo : 0, 2, GL_FLOAT, sizeof(TVector2),
                        vbo ? 0 : reinterpret_cast<uintptr_t>(r.Points.get()));
  }

  glDrawArrays(PrimitiveModeToGL(mode), 0, static_cast<GLsizei>(count));
}

void DrawRectangle(const TFloatRectangle& rect, const TOstrelColor& color,
                   TBlendingSourceFactor blendingSourceFactor,
                   TBlendingDestinationFactor blendingDestinationFactor, bool forceBlending) {
  // An empty rectangle returns before any GL call, so state stays as it was.
  if (rect.IsEmpty()) return;
  // Corners run around the edge from the lower left. As a fan they make the triangles 0-1-2 and
  // 0-2-3; listed in zigzag order they would overlap and leave a gap.
  const TVector2 points[4] = {Vector2(rect.Left, rect.Bottom), Vector2(rect.Right(), rect.Bottom),
                              Vector2(rect.Right(), rect.Top()), Vector2(rect.Left, rect.Top())};
  DrawPrimitive2D(TPrimitiveMode::pmTriangleFan, points, 4, color, blendingSourceFactor,
                  blendingDestinationFactor, forceBlending, 1.0f, 1);
}

void DrawRectangleOutline(const TFloatRectangle& rect, const TOstrelColor& color, float lineWidth,
                          TBlendingSourceFactor blendingSourceFactor,
                          TBlendingDestinationFactor blendingDestinationFactor, bool forceBlending) {
  if (rect.IsEmpty()) return;
  // The loop joins the last corner to the first by itself, so four points give all four edges.
  const TVector2 points[4] = {Vector2(rect.Left, rect.Bottom), Vector2(rect.Right(), rect.Bottom),
                              Vector2(rect.Right(), rect.Top()), Vector2(rect.Left, rect.Top())};
  DrawPrimitive2D(TPrimitiveMode::pmLineLoop, points, 4, color, blendingSourceFactor,
                  blendingDestinationFactor, forceBlending, lineWidth, 1);
}

namespace {

// The vertices of both circle shapes go into `v` (emptied first; its memory is kept).
void FillCircleVertices(std::vector<TVector2>& v, const TVector2& middle, float horizontalRadius,
                        float verticalRadius, uint32_t slices) {
  // Makes three vertices per slice: the middle and two rim points. Angles start at the top and run
  // towards positive x, as x uses the sine and y the cosine. With 4 slices, radius 1 and the
  // middle at (0, 0) there are 12 vertices, and the first triangle is (0, 0), (0, 1), (1, 0).
  v.clear();
  // No slices, or a radius that is zero, negative, infinite or NaN, leaves the vector empty; the
  // drawing functions take that as nothing to draw.
  if (slices == 0 || !GoodRadius(horizontalRadius) || !GoodRadius(verticalRadius)) return;
  auto rim = [&](double angle) {
    return Vector2(static_cast<float>(middle.Data[0] + horizontalRadius * std::sin(angle)),
                   static_cast<float>(middle.Data[1] + verticalRadius * std::cos(angle)));
  };
  // Widened first, since slices * 3 could wrap around in 32 bits.
  v.reserve(size_t(slices) * 3);
  // Each slice starts at the very angle where the one before ended, so neighbours share identical
  // rim points and no cracks appear between them.
  double previous = 0;
  for (uint32_t i = 1; i <= slices; ++i) {
    // The last slice closes the ring at exactly angle 0.
    const double angle = i == slices ? 0.0 : i * 2 * M_PI / slices;
    v.push_back(middle);
    v.push_back(rim(previous));
    v.push_back(rim(angle));
    previous = angle;
  }
}

void FillCircleOutlineVertices(std::vector<TVector2>& v, const TVector2& middle, float horizontalRadius,
                               float verticalRadius, uint32_t slices) {
  v.clear();
  // At least two points are needed, because the angle below is divided by slices - 1.
  if (slices < 2 || !GoodRadius(horizontalRadius) || !GoodRadius(verticalRadius)) return;
  v.reserve(slices);
  for (uint32_t i = 0; i < slices; ++i) {
    // The last point comes back to the full turn and falls on the first one, up to rounding. With
    // 5 slices the angles are 0, 90, 180, 270 and 360 degrees, so the outline has four sides,
    // where a filled circle with 5 slices has five.
    const double angle = i * 2 * M_PI / (slices - 1);
    v.push_back(Vector2(static_cast<float>(middle.Data[0] + horizontalRadius * std::sin(angle)),
                        static_cast<float>(middle.Data[1] + verticalRadius * std::cos(angle))));
  }
}

// The circles' vertices between draws, so that drawing allocates only when a circle needs
// more than any before.
std::vector<TVector2>& CircleScratch() {
  // Shared by DrawCircle and DrawCircleOutline. Each empties it before filling, and
  // DrawPrimitive2D copies the points, so nothing has to survive between calls. The two must not
  // run in different threads at once.
  static std::vector<TVector2> scratch;
  return scratch;
}

}  // namespace

// Returns a vector of the caller's own instead of the shared scratch, so it stays valid across
// later draws.
std::vector<TVector2> CircleVertices(const TVector2& middle, float horizontalRadius,
                                     float verticalRadius, uint32_t slices) {
  std::vector<TVector2> v;
  FillCircleVertices(v, middle, horizontalRadius, verticalRadius, slices);
  return v;
}

std::vector<TVector2> CircleOutlineVertices(const TVector2& middle, float horizontalRadius,
                                            float verticalRadius, uint32_t slices) {
  std::vector<TVector2> v;
  FillCircleOutlineVertices(v, middle, horizontalRadius, verticalRadius, slices);
  return v;
}

void DrawCircle(const TVector2& middle, float horizontalRadius, float verticalRadius,
                const TOstrelColor& color, uint32_t slices,
                TBlendingSourceFactor blendingSourceFactor,
                TBlendingDestinationFactor blendingDestinationFactor, bool forceBlending) {
  // Tested before the vertices are made, so an excessive count fails at once instead of first
  // filling a huge vector. The largest count accepted is 89478485, which gives 268435455 vertices.
  if (size_t(slices) * 3 > MaxPrimitive2DPoints)
    throw EInvalidArgument(Format("Too many slices (%d) for DrawCircle", slices));
  std::vector<TVector2>& v = CircleScratch();
  FillCircleVertices(v, middle, horizontalRadius, verticalRadius, slices);
  // Returning here keeps a shape without vertices from even creating the drawing resources.
  if (v.empty()) return;
  DrawPrimitive2D(TPrimitiveMode::pmTriangles, v.data(), v.size(), color, blendingSourceFactor,
                  blendingDestinationFactor, forceBlending, 1.0f, 1);
}

void DrawCircleOutline(const TVector2& middle, float horizontalRadius, float verticalRadius,
                       const TOstrelColor& color, float lineWidth, uint32_t slices,
                       TBlendingSourceFactor blendingSourceFactor,
                       TBlendingDestinationFactor blendingDestinationFactor, bool forceBlending) {
  // An outline has one vertex per slice, so the limit applies to the count directly, without the
  // factor of 3.
  if (slices > MaxPrimitive2DPoints)
    throw EInvalidArgument(Format("Too many slices (%d) for DrawCircleOutline", slices));
  std::vector<TVector2>& v = CircleScratch();
  FillCircleOutlineVertices(v, middle, horizontalRadius, verticalRadius, slices);
  if (v.empty()) return;
  // The loop's closing edge joins two points that practically coincide, since the vertices already
  // run the full turn.
  DrawPrimitive2D(TPrimitiveMode::pmLineLoop, v.data(), v.size(), color, blendingSourceFactor,
                  blendingDestinationFactor, forceBlending, lineWidth, 1);
}

}  // namespace ostrel
