// The context headers come after the engine's: Xlib's macros (None, Bool, True ...) would
// clash with the engine's names.
#include "window/OstrelOffscreenContext.h"

#include "base/OstrelApplicationProperties.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace ostrel {

namespace {

// Keeps every library loaded now (the driver Mesa loads for a display among them) loaded for
// the rest of the process: terminating a display would unload the driver (to load it again for
// the next context), and leaks reported in unloaded code could neither be symbolised nor
// suppressed.
void PinLoadedLibraries() {
  // Libraries already pinned, so later contexts do not take a further reference on each of them.
  static std::set<std::string> pinned;
  std::vector<std::string> names;
  // The names are gathered first and opened after the walk, so that dlopen does not run inside the
  // callback, while the loader is going through its own list.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  // RTLD_NOLOAD takes a reference on a library still resident and loads nothing. The handle is
  // never passed to dlclose, so the reference lasts until the process ends.
  for (const std::string& name : names)
    if (pinned.insert(name).second) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace


// EGL is tried first, and GLX only when EGL fails or the backend argument rules it out. The two
// strings gather the reasons: with obEGL and no surfaceless extension, Failure reads "EGL: no
// EGL_MESA_platform_surfaceless; GLX: not tried". Both Create methods clean up after a failure, so
// the early return leaves nothing to destroy.
TOffscreenGLContext::TOffscreenGLContext(int width, int height, TBackend backend) : FWidth(width), FHeight(height) {
  std::string eglFailure, glxFailure;
  if (backend != TBackend::obGLX && CreateEGL(eglFailure)) {
    FKind = "EGL surfaceless";
  } else if (backend != TBackend::obEGL && CreateGLX(glxFailure)) {
    FKind = "GLX pbuffer";
  } else {
    FFailure = "EGL: " + (eglFailure.empty() ? "not tried" : eglFailure) +
               "; GLX: " + (glxFailure.empty() ? "not tried" : glxFailure);
    return;
  }
  // A surfaceless context has no default framebuffer, so without a framebuffer object there is
  // nothing to draw into. A pbuffer context can go on: where framebuffer objects are not
  // supported, FFramebuffer stays 0 and drawing goes to the pbuffer, which has the same size. GLX
  // is not tried after this failure.
  if (!CreateFramebuffer() && FKind != "GLX pbuffer") {
    FFailure = FKind + ": cannot make a framebuffer object";
    Destroy();
    return;
  }
  glViewport(0, 0, width, height);
  FValid = true;
}

TOffscreenGLContext::~TOffscreenGLContext() {
  // A failed construction has already freed what it made. Otherwise the context must be current
  // before Destroy, since the glDelete calls there act on whichever context is current.
  if (!FValid) return;
  MakeCurrent();
  Destroy();
}

bool TOffscreenGLContext::CreateEGL(std::string& failure) {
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
  // EGL starts with OpenGL ES as the bound API; without this call eglCreateContext would make an
  // ES context.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    eglTerminate(display);
    failure = "no desktop OpenGL";
    return false;
  }
  // With EGL_KHR_no_config_context a context needs no configuration, and no surface is attached
  // here that would have to match one.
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
  // The members are set only after the last step that can fail, so MakeCurrent and Destroy can
  // take a non-null FEGLContext as the sign of a complete EGL setup.
  FEGLDisplay = display;
  FEGLContext = context;
  PinLoadedLibraries();
  return true;
}

bool TOffscreenGLContext::CreateGLX(std::string& failure) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    failure = "DISPLAY is not set";
    return false;
  }
  Display* display = nullptr;
  // Up to 20 tries with 50 ms before each one but the first, so 19 pauses or about 0.95 s in all;
  // a server that is still starting gets time to come up.
  for (int attempt = 0; attempt < 20 && !display; ++attempt) {
    if (attempt > 0) usleep(50000);
    display = XOpenDisplay(name);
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
    if (configs) XFree(configs);
    XCloseDisplay(display);
    failure = "no pbuffer configuration";
    return false;
  }
  GLXFBConfig config = configs[0];
  // XFree releases the array only; the GLXFBConfig handle copied from it stays usable.
  XFree(configs);
  const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, FWidth, GLX_PBUFFER_HEIGHT, FHeight, None};
  GLXPbuffer pbuffer = glXCreatePbuffer(display, config, pbufferAttributes);
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (!pbuffer || !context || !glXMakeContextCurrent(display, pbuffer, pbuffer, context)) {
    if (context) glXDestroyContext(display, context);
    if (pbuffer) glXDestroyPbuffer(display, pbuffer);
    XCloseDisplay(display);
    failure = "cannot make a pbuffer context current";
    return false;
  }
  FXDisplay = display;
  FGLXContext = context;
  FGLXPbuffer = pbuffer;
  PinLoadedLibraries();
  return true;
}

bool TOffscreenGLContext::CreateFramebuffer() {
  const std::string extensions = GLExtensionsString();
  // epoxy_gl_version gives 10 * major + minor, so 30 is OpenGL 3.0, where framebuffer objects
  // became core. Returning here leaves the three ids at 0, which MakeCurrent and Destroy take as
  // no framebuffer.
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

void TOffscreenGLContext::MakeCurrent() {
  if (FEGLContext)
    eglMakeCurrent(static_cast<EGLDisplay>(FEGLDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   static_cast<EGLContext>(FEGLContext));
  else if (FGLXContext)
    glXMakeContextCurrent(static_cast<Display*>(FXDisplay), FGLXPbuffer, FGLXPbuffer,
                          static_cast<GLXContext>(FGLXContext));
  // Bound again on each call, since code that drew in between may have left another framebuffer
  // bound in this context.
  if (FFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
}

// Works from the inside out: GL objects while the context is current, then the context, then the
// display. The handles are zeroed, so a second call does nothing.
void TOffscreenGLContext::Destroy() {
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
    XCloseDisplay(display);
    FGLXContext = FXDisplay = nullptr;
    FGLXPbuffer = 0;
  }
}

TVector4Byte TOffscreenGLContext::Pixel(int x, int y) const {
  TVector4Byte p;
  // Reads from whatever context and framebuffer are current and does not call MakeCurrent, so the
  // caller has to. The pack alignment stays at 1 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.Data);
  return p;
}

std::vector<uint8_t> TOffscreenGLContext::ReadPixels() const {
  std::vector<uint8_t> pixels(size_t(FWidth) * size_t(FHeight) * 4);
  // Tightly packed rows fill exactly width * height * 4 bytes. At an alignment of 8, a 3 x 2
  // target would have its 12-byte rows spaced 16 bytes apart and need 28 bytes, past the 24
  // allocated.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// ---------------------------------------------------------------------------------------------
// Container

TOstrelOffscreenContainer::TOstrelOffscreenContainer(TOffscreenGLContext& context)
    : TOstrelContainer(nullptr), FContext(context) {
  FContext.MakeCurrent();
  RenderContext = &Context();
  // Set before the events, as GLInitialized returns it and listeners may ask.
  FOpen = true;
  EventOpen(1);
  EventResize();
}

// The context is held by reference and used by Close, so it must outlive this container.
TOstrelOffscreenContainer::~TOstrelOffscreenContainer() { Close(); }

void TOstrelOffscreenContainer::Close() {
  if (!FOpen) return;
  FContext.MakeCurrent();
  RenderContext = &Context();
  EventClose(1);
  FOpen = false;
  // Cleared only if it is still this container's: a close listener may have made another render
  // context current, and that one must stay.
  if (RenderContext == &Context()) RenderContext = nullptr;
}

void TOstrelOffscreenContainer::RenderFrame() {
  FContext.MakeCurrent();
  RenderContext = &Context();
  RenderContext->SetViewport(Rect());
  EventBeforeRender();
  EventRender();
}

}  // namespace ostrel
