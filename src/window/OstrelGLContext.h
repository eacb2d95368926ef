// OpenGL context requests: the buffers a window asks for, their one-line description, the
// check of what a framebuffer configuration provides against the request, and the provider
// interface behind which the native configuration search sits (GLX here; tests use fakes).
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelSysUtils.h"

namespace ostrel {

// This combination of buffers is not available; the window's open procedure answers it by
// lowering the request and trying again. Other exceptions of context creation mean a
// broken environment and are not retried.
OSTREL_DECLARE_EXCEPTION(EGLContextNotPossible, Exception);

// The buffers a window requests (minimum sizes; MultiSampling 1 or less means none).
struct TGLBufferRequest {
  bool DoubleBuffer = true;
  uint32_t RedBits = 0, GreenBits = 0, BlueBits = 0, AlphaBits = 0;
  uint32_t DepthBits = 24, StencilBits = 0;
  uint32_t AccumBits[4] = {0, 0, 0, 0};
  uint32_t MultiSampling = 1;
};

// What a chosen configuration really has.
struct TGLProvidedBuffers {
  uint32_t StencilBits = 0, DepthBits = 0, AlphaBits = 0;
  uint32_t AccumBits[4] = {0, 0, 0, 0};
  uint32_t MultiSampling = 0;
};

// "double buffered" or "single buffered" followed by the requested extras, e.g.
// "double buffered, with 24-bits sized depth buffer, with multisampling (4 samples)".
std::string RequestedBufferAttributes(const TGLBufferRequest& request);

// Raises EGLContextNotPossible "<provider> provided OpenGL context with stencil buffer 0-bits
// sized but at least 8-bits sized is required" for the first buffer (stencil, depth, alpha,
// accumulation red, green, blue, alpha) that has fewer bits than requested, then for too few
// samples when multisampling was requested.
void CheckRequestedBufferAttributes(const TGLBufferRequest& request, const std::string& providerName,
                                    const TGLProvidedBuffers& provided);

// The native side of choosing a framebuffer configuration. One provider serves one open
// attempt of one window.
class TGLContextProvider {
public:
  virtual ~TGLContextProvider() = default;
  // The name used in messages ("glXChooseFBConfig").
  virtual std::string ProviderName() const = 0;
  // The native extension string (space-separated names).
  virtual std::string Extensions() = 0;
  // Looks for the best configuration that has at least the requested buffers; remembers it
  // and fills `provided`. False when there is none.
  virtual bool ChooseConfig(const TGLBufferRequest& request, TGLProvidedBuffers& provided) = 0;
};

// Chooses a configuration through `provider`: for a multisampling request first logs the
// extensions (category "glx") and requires "GLX_ARB_multisample" (else EGLContextNotPossible
// "Multisampling (N samples) requested, but GLX_ARB_multisample not supported"); raises
// EGLContextNotPossible "<provider>: FB config with requested attributes (...) not found"
// when nothing matches, and checks the provided buffers (CheckRequestedBufferAttributes).
void ChooseGLConfig(const TGLBufferRequest& request, TGLContextProvider& provider);

}  // namespace ostrel
