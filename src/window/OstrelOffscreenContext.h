// Rendering without a window, for tools and tests: TOffscreenGLContext is an OpenGL context
// drawing into a framebuffer object of a given size, made through EGL surfaceless (Mesa) or,
// where that is missing, as a GLX pbuffer of that size on $DISPLAY; the newest compatibility
// profile the driver gives. TOstrelOffscreenContainer is a user-interface container whose
// surface is such a context: its size is the target's, it is open while it lives, and a frame
// renders its controls into the target. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

class TOffscreenGLContext : public TObject {
  OSTREL_CLASS(TOffscreenGLContext, TObject)
public:
  enum class TBackend { obAny, obEGL, obGLX };

  // Makes the context with a width x height RGBA8 framebuffer with depth (24 bits) and
  // stencil (8 bits), current, with the viewport covering it. On failure Valid is false and
  // Failure tells why; nothing raises. With MESA_GL_VERSION_OVERRIDE set, the driver's own
  // context is taken (a version request would fail).
  TOffscreenGLContext(int width, int height, TBackend backend = TBackend::obAny);
  // Destroys the framebuffer and the context (GL objects of the caller must be gone).
  ~TOffscreenGLContext() override;
  TOffscreenGLContext(const TOffscreenGLContext&) = delete;
  TOffscreenGLContext& operator=(const TOffscreenGLContext&) = delete;

  bool Valid() const { return FValid; }
  const std::string& Failure() const { return FFailure; }
  // "EGL surfaceless" or "GLX pbuffer".
  const std::string& Kind() const { return FKind; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Makes the context current with its framebuffer bound.
  void MakeCurrent();

  // RGBA bytes of one pixel of the target (rows from the bottom).
  TVector4Byte Pixel(int x, int y) const;
  // All pixels, RGBA, bottom row first.
  std::vector<uint8_t> ReadPixels() const;

private:
  bool CreateEGL(std::string& failure);
  bool CreateGLX(std::string& failure);
  bool CreateFramebuffer();
  void Destroy();

  bool FValid = false;
  std::string FFailure, FKind;
  int FWidth, FHeight;
  void* FEGLDisplay = nullptr;
  void* FEGLContext = nullptr;
  void* FXDisplay = nullptr;
  void* FGLXContext = nullptr;
  unsigned long FGLXPbuffer = 0;
  uint32_t FFramebuffer = 0, FColorBuffer = 0, FDepthBuffer = 0;
};

class TOstrelOffscreenContainer : public TOstrelContainer {
  OSTREL_CLASS(TOstrelOffscreenContainer, TOstrelContainer)
public:
  // Opens over `context` (made current): the application's context-open listeners run, the
  // controls are told of the open context and of the size.
  explicit TOstrelOffscreenContainer(TOffscreenGLContext& context);
  // Close.
  ~TOstrelOffscreenContainer() override;

  int32_t Width() const override { return FContext.Width(); }
  int32_t Height() const override { return FContext.Height(); }
  bool GLInitialized() const override { return FOpen; }

  // One frame: the context current, this container's render context the current one, the
  // viewport on the whole target, then the controls' BeforeRender and Render.
  void RenderFrame();
  // Closes with the context current: the controls and the application's context-close
  // listeners release their GL resources. Nothing when closed already.
  void Close();
  TOffscreenGLContext& OffscreenContext() const { return FContext; }

private:
  TOffscreenGLContext& FContext;
  bool FOpen = false;
};

}  // namespace ostrel
