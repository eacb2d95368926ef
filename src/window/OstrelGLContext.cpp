/*
 * Turns a window's buffer request into a chosen framebuffer configuration or an
 * EGLContextNotPossible. ChooseGLConfig drives the sequence: multisampling support is tested
 * first, then the provider searches, and its result is compared with the request once more. The
 * text builder supplies the description used when the search finds nothing. The functions keep no
 * state between calls; the chosen configuration is remembered by the provider.
 */
#include "window/OstrelGLContext.h"

#include <sstream>

#include "base/OstrelLog.h"

namespace ostrel {

std::string RequestedBufferAttributes(const TGLBufferRequest& r) {
  std::string s = r.DoubleBuffer ? "double buffered" : "single buffered";
  // Widened to 64 bits before adding, so three large 32-bit sizes cannot wrap to 0 and drop the
  // color part.
  uint64_t color = uint64_t(r.RedBits) + r.GreenBits + r.BlueBits;
  if (color != 0)
    s += Format(", with RGB colors bits (%d, %d, %d) (total %d color bits)", r.RedBits, r.GreenBits,
                r.BlueBits, color);
  if (r.DepthBits != 0) s += Format(", with %d-bits sized depth buffer", r.DepthBits);
  if (r.StencilBits != 0) s += Format(", with %d-bits sized stencil buffer", r.StencilBits);
  if (r.AlphaBits != 0) s += Format(", with %d-bits sized alpha channel", r.AlphaBits);
  if (r.AccumBits[0] || r.AccumBits[1] || r.AccumBits[2] || r.AccumBits[3])
    s += Format(", with (%d,%d,%d,%d)-bits sized accumulation buffer", r.AccumBits[0], r.AccumBits[1],
                r.AccumBits[2], r.AccumBits[3]);
  if (r.MultiSampling > 1) s += Format(", with multisampling (%d samples)", r.MultiSampling);
  return s;
}

void CheckRequestedBufferAttributes(const TGLBufferRequest& r, const std::string& providerName,
                                    const TGLProvidedBuffers& p) {
  struct TItem {
    const char* Name;
    uint32_t Provided, Requested;
  };
  // The array order decides which shortfall is reported when there are several. Red, green and
  // blue have no entry because TGLProvidedBuffers does not carry them.
  const TItem items[] = {
      {"stencil buffer", p.StencilBits, r.StencilBits},
      {"depth buffer", p.DepthBits, r.DepthBits},
      {"alpha channel", p.AlphaBits, r.AlphaBits},
      {"accumulation buffer's red channel", p.AccumBits[0], r.AccumBits[0]},
      {"accumulation buffer's green channel", p.AccumBits[1], r.AccumBits[1]},
      {"accumulation buffer's blue channel", p.AccumBits[2], r.AccumBits[2]},
      {"accumulation buffer's alpha channel", p.AccumBits[3], r.AccumBits[3]},
  };
  // Sizes are unsigned, so a request of 0 can never fail; with 24 depth bits requested, 16
  // provided raises and 32 passes.
  for (const TItem& i : items)
    if (i.Provided < i.Requested)
      throw EGLContextNotPossible(
          Format("%s provided OpenGL context with %s %d-bits sized but at least %d-bits sized is required",
                 providerName, i.Name, i.Provided, i.Requested));
  if (r.MultiSampling > 1 && p.MultiSampling < r.MultiSampling)
    throw EGLContextNotPossible(
        Format("%s provided OpenGL context with %d samples for multisampling (<= 1 means that no "
               "multisampling was provided) but at last %d samples for multisampling is required",
               providerName, p.MultiSampling, r.MultiSampling));
}

namespace {
bool HasExtension(const std::string& extensions, const std::string& name) {
  std::istringstream in(extensions);
  std::string word;
  // Whole words are compared, because a substring search would also accept a longer name that
  // merely begins with the wanted one.
  while (in >> word)
    if (word == name) return true;
  return false;
}
}  // namespace

void ChooseGLConfig(const TGLBufferRequest& request, TGLContextProvider& provider) {
  if (request.MultiSampling > 1) {
    std::string extensions = provider.Extensions();
    LogLine("glx", "glx extensions: " + extensions);
    if (!HasExtension(extensions, "GLX_ARB_multisample"))
      throw EGLContextNotPossible(
          Format("Multisampling (%d samples) requested, but GLX_ARB_multisample not supported",
                 request.MultiSampling));
    LogLine("MultiSampling", "GLX_ARB_multisample supported, using multisampling");
  }
  TGLProvidedBuffers provided;
  if (!provider.ChooseConfig(request, provided))
    throw EGLContextNotPossible(Format("%s: FB config with requested attributes (%s) not found",
                                       provider.ProviderName(), RequestedBufferAttributes(request)));
  // A provider returning true is not enough: a configuration that falls short of the request still
  // raises here.
  CheckRequestedBufferAttributes(request, provider.ProviderName(), provided);
}

}  // namespace ostrel
