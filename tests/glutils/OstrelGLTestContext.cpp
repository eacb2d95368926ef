// The test support header and the engine's headers come before Xlib's macros (None, Bool,
// True ...), which libepoxy's GLX header brings.
#include "OstrelGLTestContext.h"
#include "glutils/OstrelGLUtils.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace ostrel::testing_gl {

namespace {

// libX11 is opened at run time, so the binaries need no X library at link time.
struct TXlib {
  using TOpen = Display* (*)(const char*);
  using TClose = int (*)(Display*);
  using TFree = int (*)(void*);
  TOpen OpenDisplay = nullptr;
  TClose CloseDisplay = nullptr;
  TFree Free = nullptr;
  bool Load() {
    if (OpenDisplay) return true;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return false;
    OpenDisplay = reinterpret_cast<TOpen>(dlsym(lib, "XOpenDisplay"));
    CloseDisplay = reinterpret_cast<TClose>(dlsym(lib, "XCloseDisplay"));
    Free = reinterpret_cast<TFree>(dlsym(lib, "XFree"));
    return OpenDisplay && CloseDisplay && Free;
  }
};
TXlib Xlib;

// Keeps every library loaded now (the driver Mesa loads for a display among them) loaded for
// the rest of the process: terminating a display unloads the driver, and leaks reported in
// unloaded code could neither be symbolised nor suppressed.
void PinLoadedLibraries() {
  static std::set<std::string> pinned;
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string& name : names)
    if (pinned.insert(name).second) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

std::string Backend() {
  const char* b = std::getenv("OSTREL_TEST_GL");
  return b ? b : "";
}

}  // namespace

void SetMesaOverrides(const char* glVersion, const char* extensions) {
  if (glVersion) setenv("MESA_GL_VERSION_OVERRIDE", glVersion, 1);
  else unsetenv("MESA_GL_VERSION_OVERRIDE");
  if (extensions) setenv("MESA_EXTENSION_OVERRIDE", extensions, 1);
  else unsetenv("MESA_EXTENSION_OVERRIDE");
}

TGLTestContext::TGLTestContext(int width, int height, bool initializeInformation)
    : FWidth(width), FHeight(height) {
  const std::string backend = Backend();
  std::string eglFailure, glxFailure;
  if (backend != "glx" && CreateEGL(eglFailure)) {
    FKind = "EGL surfaceless";
  } else if (backend != "egl" && CreateGLX(glxFailure)) {
    FKind = "GLX pbuffer";
  } else {
    FFailure = "EGL: " + (eglFailure.empty() ? "not tried" : eglFailure) +
               "; GLX: " + (glxFailure.empty() ? "not tried" : glxFailure);
    return;
  }
  if (!CreateFramebuffer() && FKind != "GLX pbuffer") {
    FFailure = FKind + ": cannot make a framebuffer object";
    Destroy();
    return;
  }
  glViewport(0, 0, width, height);
  FValid = true;
  if (initializeInformation) GLInformationInitialize();
}

TGLTestContext::~TGLTestContext() {
  if (!FValid) return;
  MakeCurrent();
  if (TOstrelApplicationProperties* p = ApplicationProperties(false); p && p->IsGLContextOpen())
    p->_GLContextClose();
  FreeGLInformation();
  Destroy();
}

bool TGLTestContext::CreateEGL(std::string& failure) {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    failure = "no EGL_MESA_platform_surfaceless";
    return false;
  }
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    failure = "cannot initialise the surfaceless display";
    return false;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    eglTerminate(display);
    failure = "no desktop OpenGL";
    return false;
  }
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint n = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &n) || n < 1) {
      eglTerminate(display);
      failure = "no configuration";
      return false;
    }
  }
  // The newest compatibility context, else whatever the driver gives (a version override
  // makes the explicit requests fail).
  const EGLint compatibility[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  const EGLint plain[] = {EGL_NONE};
  EGLContext context = EGL_NO_CONTEXT;
  if (!std::getenv("MESA_GL_VERSION_OVERRIDE"))
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, compatibility);
  if (context == EGL_NO_CONTEXT) context = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
  if (context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglTerminate(display);
    failure = "cannot make a context current";
    return false;
  }
  FEGLDisplay = display;
  FEGLContext = context;
  PinLoadedLibraries();
  return true;
}

bool TGLTestContext::CreateGLX(std::string& failure) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    failure = "DISPLAY is not set";
    return false;
  }
  if (!Xlib.Load()) {
    failure = "cannot load libX11.so.6";
    return false;
  }
  Display* display = nullptr;
  for (int attempt = 0; attempt < 20 && !display; ++attempt) {
    if (attempt > 0) usleep(50000);
    display = Xlib.OpenDisplay(name);
  }
  if (!display) {
    failure = std::string("cannot open display ") + name;
    return false;
  }
  const int screen = DefaultScreen(display);
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                            GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &n);
  if (!configs || n < 1) {
    if (configs) Xlib.Free(configs);
    Xlib.CloseDisplay(display);
    failure = "no pbuffer configuration";
    return false;
  }
  GLXFBConfig config = configs[0];
  Xlib.Free(configs);
  const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, FWidth, GLX_PBUFFER_HEIGHT, FHeight, None};
  GLXPbuffer pbuffer = glXCreatePbuffer(display, config, pbufferAttributes);
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (!pbuffer || !context || !glXMakeContextCurrent(display, pbuffer, pbuffer, context)) {
    if (context) glXDestroyContext(display, context);
    if (pbuffer) glXDestroyPbuffer(display, pbuffer);
    Xlib.CloseDisplay(display);
    failure = "cannot make a pbuffer context current";
    return false;
  }
  FXDisplay = display;
  FGLXContext = context;
  FGLXPbuffer = pbuffer;
  PinLoadedLibraries();
  return true;
}

bool TGLTestContext::CreateFramebuffer() {
  const std::string extensions = GLExtensionsString();
  if (epoxy_gl_version() < 30 && !GLExtensionListed(extensions, "GL_ARB_framebuffer_object"))
    return false;
  glGenFramebuffers(1, &FFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
  glGenRenderbuffers(1, &FColorBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, FColorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, FWidth, FHeight);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColorBuffer);
  glGenRenderbuffers(1, &FDepthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, FWidth, FHeight);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void TGLTestContext::MakeCurrent() {
  if (FEGLContext)
    eglMakeCurrent(static_cast<EGLDisplay>(FEGLDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   static_cast<EGLContext>(FEGLContext));
  else if (FGLXContext)
    glXMakeContextCurrent(static_cast<Display*>(FXDisplay), FGLXPbuffer, FGLXPbuffer,
                          static_cast<GLXContext>(FGLXContext));
  if (FFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
}

void TGLTestContext::Destroy() {
  if (FFramebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &FFramebuffer);
    glDeleteRenderbuffers(1, &FColorBuffer);
    glDeleteRenderbuffers(1, &FDepthBuffer);
    FFramebuffer = FColorBuffer = FDepthBuffer = 0;
  }
  if (FEGLContext) {
    EGLDisplay display = static_cast<EGLDisplay>(FEGLDisplay);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(FEGLContext));
    eglTerminate(display);
    FEGLContext = FEGLDisplay = nullptr;
  }
  if (FGLXContext) {
    Display* display = static_cast<Display*>(FXDisplay);
    glXMakeContextCurrent(display, None, None, nullptr);
    glXDestroyContext(display, static_cast<GLXContext>(FGLXContext));
    glXDestroyPbuffer(display, FGLXPbuffer);
    Xlib.CloseDisplay(display);
    FGLXContext = FXDisplay = nullptr;
    FGLXPbuffer = 0;
  }
}

TVector4Byte TGLTestContext::Pixel(int x, int y) const {
  TVector4Byte p;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.Data);
  return p;
}

std::vector<uint8_t> TGLTestContext::ReadPixels() const {
  std::vector<uint8_t> pixels(size_t(FWidth) * size_t(FHeight) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// ---------------------------------------------------------------------------------------------
// Log capture

TLogCapture::TLogCapture() {
  static TStringStream sink;
  if (!LogInitialized()) InitializeLog(&sink);
  FLogHandler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
  FWarningHandler = TWarningEvent::Make([this](const std::string& category, const std::string& message) {
    Warnings.push_back(category + ": " + message);
  });
  ApplicationProperties()->OnLog.Add(FLogHandler);
  ApplicationProperties()->OnWarning.Add(FWarningHandler);
}

TLogCapture::~TLogCapture() {
  if (TOstrelApplicationProperties* p = ApplicationProperties(false)) {
    p->OnLog.Remove(FLogHandler);
    p->OnWarning.Remove(FWarningHandler);
  }
}

int TLogCapture::Count(const std::string& text) const {
  int n = 0;
  for (const std::string& l : Lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

int TLogCapture::WarningCount(const std::string& text) const {
  int n = 0;
  for (const std::string& w : Warnings)
    if (w.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace ostrel::testing_gl
