/*
 * Checks how a buffer request is turned into text, compared with what a context provides, and
 * passed to a provider that picks the configuration. The plain functions are tested first with
 * hand-filled structs. ChooseGLConfig then runs against a fake provider whose extension string,
 * result and provided buffers are set before each call. Unmet requirements surface as
 * EGLContextNotPossible, and the tests compare its exact message.
 */
#include "window/OstrelGLContext.h"

#include <gtest/gtest.h>

#include "OstrelWindowTestUtils.h"

using namespace ostrel;

TEST(GLContextRequest, DescribesTheRequest) {
  TGLBufferRequest r;
  // A default request already asks for a double buffer and 24 depth bits; attributes left at zero
  // are not mentioned.
  EXPECT_EQ(RequestedBufferAttributes(r), "double buffered, with 24-bits sized depth buffer");
  r.DoubleBuffer = false;
  r.RedBits = r.GreenBits = r.BlueBits = 8;
  r.DepthBits = 0;
  r.StencilBits = 8;
  r.AlphaBits = 4;
  // One nonzero component is enough to list all four, which gives (0,16,0,0).
  r.AccumBits[1] = 16;
  r.MultiSampling = 4;
  EXPECT_EQ(RequestedBufferAttributes(r),
            "single buffered, with RGB colors bits (8, 8, 8) (total 24 color bits), with 8-bits sized stencil "
            "buffer, with 4-bits sized alpha channel, with (0,16,0,0)-bits sized accumulation buffer, with "
            "multisampling (4 samples)");
}

TEST(GLContextRequest, ChecksStencilBeforeDepthThenSamples) {
  TGLBufferRequest r;
  r.StencilBits = 8;
  r.MultiSampling = 4;
  TGLProvidedBuffers p;  // nothing provided
  try {
    // The 24 depth bits requested by default are missing too, yet the message names the stencil
    // buffer, which pins the order of the checks.
    CheckRequestedBufferAttributes(r, "ChoosePixelFormat", p);
    FAIL();
  } catch (const EGLContextNotPossible& e) {
    EXPECT_STREQ(e.what(),
                 "ChoosePixelFormat provided OpenGL context with stencil buffer 0-bits sized but at least 8-bits "
                 "sized is required");
  }
  p.StencilBits = 8;
  p.DepthBits = 24;
  try {
    CheckRequestedBufferAttributes(r, "glXChooseFBConfig", p);
    FAIL();
  } catch (const EGLContextNotPossible& e) {
    EXPECT_STREQ(e.what(),
                 "glXChooseFBConfig provided OpenGL context with 0 samples for multisampling (<= 1 means that no "
                 "multisampling was provided) but at last 4 samples for multisampling is required");
  }
  p.MultiSampling = 4;
  EXPECT_NO_THROW(CheckRequestedBufferAttributes(r, "x", p));
}

namespace {
class TFakeProvider : public TGLContextProvider {
public:
  std::string Ext;
  bool Found = true;
  TGLProvidedBuffers Provided;
  int Calls = 0;
  std::string ProviderName() const override { return "fake"; }
  std::string Extensions() override { return Ext; }
  bool ChooseConfig(const TGLBufferRequest&, TGLProvidedBuffers& p) override {
    ++Calls;
    p = Provided;
    return Found;
  }
};
}  // namespace

TEST(GLContextRequest, ChooseThroughProvider) {
  testing_window::TLogCapture log;
  TFakeProvider f;
  TGLBufferRequest r;
  r.MultiSampling = 4;
  // The first name merely begins with GLX_ARB_multisample, so a substring search would accept it;
  // the whole name has to match.
  f.Ext = "GLX_ARB_multisample_x GLX_EXT_foo";
  EXPECT_THROW(
      {
        try {
          ChooseGLConfig(r, f);
        } catch (const EGLContextNotPossible& e) {
          EXPECT_STREQ(e.what(), "Multisampling (4 samples) requested, but GLX_ARB_multisample not supported");
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its text
          // was compared.
          throw;
        }
      },
      EGLContextNotPossible);
  // The missing extension is detected before the provider is asked for a configuration.
  EXPECT_EQ(f.Calls, 0);
  EXPECT_NE(log.Text().find("glx: glx extensions: GLX_ARB_multisample_x GLX_EXT_foo"), std::string::npos);

  f.Ext = "GLX_ARB_multisample";
  f.Found = false;
  try {
    ChooseGLConfig(r, f);
    FAIL();
  } catch (const EGLContextNotPossible& e) {
    EXPECT_STREQ(e.what(),
                 "fake: FB config with requested attributes (double buffered, with 24-bits sized depth buffer, "
                 "with multisampling (4 samples)) not found");
  }
  EXPECT_NE(log.Text().find("MultiSampling: GLX_ARB_multisample supported, using multisampling"), std::string::npos);

  // A single-sampled request never looks at the extensions.
  f.Found = true;
  f.Ext.clear();
  f.Provided.DepthBits = 24;
  r.MultiSampling = 1;
  EXPECT_NO_THROW(ChooseGLConfig(r, f));
}
