// An OpenGL context for tests, made without a window (the engine's TOffscreenGLContext): EGL
// surfaceless (Mesa) rendering into a framebuffer object, or, when that is not available, a
// GLX pbuffer on $DISPLAY. Mesa's
// MESA_GL_VERSION_OVERRIDE / MESA_EXTENSION_OVERRIDE, set before the context is made, select
// the fixed-function and extension paths. Also: a spy that records the calls of one OpenGL
// entry point (and one set of spies on the calls that set drawing state), and a capture of
// log lines.
//
// Other test folders compile OstrelGLTestContext.cpp into their binary and include this
// header as "../glutils/OstrelGLTestContext.h".
#pragma once

#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelVectors.h"
#include "window/OstrelOffscreenContext.h"

namespace ostrel::testing_gl {

class TGLTestContext {
public:
  // Makes a context with a width x height RGBA8 framebuffer (with depth and stencil) and
  // makes it current; the viewport covers it. With `initializeInformation`,
  // GLInformationInitialize runs (GLVersion, GLFeatures, the information log). The
  // environment variable OSTREL_TEST_GL ("egl" or "glx") limits the context to one kind.
  explicit TGLTestContext(int width = 64, int height = 64, bool initializeInformation = true);
  // Runs the application's context-close listeners when the context counts as open, frees
  // the OpenGL information, then destroys the context.
  ~TGLTestContext();
  TGLTestContext(const TGLTestContext&) = delete;
  TGLTestContext& operator=(const TGLTestContext&) = delete;

  bool Valid() const { return FOffscreen->Valid(); }
  // Why no context could be made.
  const std::string& Failure() const { return FOffscreen->Failure(); }
  // "EGL surfaceless" or "GLX pbuffer".
  const std::string& Kind() const { return FOffscreen->Kind(); }
  int Width() const { return FOffscreen->Width(); }
  int Height() const { return FOffscreen->Height(); }
  void MakeCurrent() { FOffscreen->MakeCurrent(); }
  // The engine's context under the test context (for an offscreen container).
  TOffscreenGLContext& Offscreen() { return *FOffscreen; }

  // RGBA bytes of one pixel of the framebuffer (rows counted from the bottom).
  TVector4Byte Pixel(int x, int y) const { return FOffscreen->Pixel(x, y); }
  // All pixels, RGBA, bottom row first.
  std::vector<uint8_t> ReadPixels() const { return FOffscreen->ReadPixels(); }

private:
  std::unique_ptr<TOffscreenGLContext> FOffscreen;
};

// Skips the current test when the context could not be made.
#define OSTREL_REQUIRE_GL(context)                                                    \
  do {                                                                                \
    if (!(context).Valid()) GTEST_SKIP() << "No OpenGL context: " << (context).Failure(); \
  } while (false)

// Sets (or, with null, removes) Mesa's version and extension overrides for contexts made
// afterwards. Mesa reads the extension override once per process, so a test that needs one
// must run in a process of its own (as ctest runs every case).
void SetMesaOverrides(const char* glVersion, const char* extensions);

// Records every call of one OpenGL entry point of libepoxy (epoxy_glXxx) while it lives:
// TGLSpy<epoxy_glLineWidth> spy; ... spy.Count(). After, when set, runs after the real call
// with the same arguments (to change what a query wrote); Replace, when set, answers instead
// of OpenGL.
template <auto& Pointer>
class TGLSpy {
  using TFunction = std::remove_reference_t<decltype(Pointer)>;
  template <class>
  struct TTraits;
  template <class R, class... A>
  struct TTraits<R (*)(A...)> {
    using TArgs = std::tuple<std::decay_t<A>...>;
    using TAfter = std::function<void(A...)>;
    static R Hook(A... args) {
      Calls().emplace_back(args...);
      if (Replace()) return Replace()(args...);
      // libepoxy's resolver stub resolves only while the pointer holds the stub, then calls
      // through the pointer: put the original back around the call.
      Pointer = Real();
      if constexpr (std::is_void_v<R>) {
        Real()(args...);
        Reinstall();
        if (After()) After()(args...);
      } else {
        R r = Real()(args...);
        Reinstall();
        if (After()) After()(args...);
        return r;
      }
    }
    static std::vector<TArgs>& Calls() {
      static std::vector<TArgs> calls;
      return calls;
    }
    static TAfter& After() {
      static TAfter after;
      return after;
    }
    using TReplace = std::function<R(A...)>;
    static TReplace& Replace() {
      static TReplace replace;
      return replace;
    }
  };
  using T = TTraits<TFunction>;
  static TFunction& Real() {
    static TFunction real = nullptr;
    return real;
  }
  // The pointer may now hold the resolved function instead of the stub.
  static void Reinstall() {
    Real() = Pointer;
    Pointer = &T::Hook;
  }

public:
  TGLSpy() {
    Real() = Pointer;
    Pointer = &T::Hook;
    T::Calls().clear();
    T::After() = nullptr;
    T::Replace() = nullptr;
  }
  ~TGLSpy() {
    Pointer = Real();
    T::After() = nullptr;
    T::Replace() = nullptr;
  }
  TGLSpy(const TGLSpy&) = delete;
  TGLSpy& operator=(const TGLSpy&) = delete;

  size_t Count() const { return T::Calls().size(); }
  const std::vector<typename T::TArgs>& Calls() const { return T::Calls(); }
  void Clear() { T::Calls().clear(); }
  void SetAfter(typename T::TAfter after) { T::After() = std::move(after); }
  // Answers the calls instead of OpenGL.
  void SetReplace(typename T::TReplace replace) { T::Replace() = std::move(replace); }
};

// Spies on every call that sets the state a draw can keep between draws: enabling and
// disabling, blending factors, buffer bindings, programs, attribute arrays and their pointers,
// and buffer (re)allocation.
struct TDrawStateSpies {
  TGLSpy<epoxy_glEnable> Enables;
  TGLSpy<epoxy_glDisable> Disables;
  TGLSpy<epoxy_glBlendFunc> BlendFunctions;
  TGLSpy<epoxy_glBindBuffer> BufferBindings;
  TGLSpy<epoxy_glUseProgram> Programs;
  TGLSpy<epoxy_glEnableVertexAttribArray> ArraysEnabled;
  TGLSpy<epoxy_glDisableVertexAttribArray> ArraysDisabled;
  TGLSpy<epoxy_glVertexAttribPointer> Pointers;
  TGLSpy<epoxy_glBufferData> Allocations;
  // All their calls.
  size_t Count() const {
    return Enables.Count() + Disables.Count() + BlendFunctions.Count() + BufferBindings.Count() +
           Programs.Count() + ArraysEnabled.Count() + ArraysDisabled.Count() + Pointers.Count() +
           Allocations.Count();
  }
};

// Collects the log lines and the warnings written while it lives (the log goes to memory
// when nobody started it).
struct TLogCapture {
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  // Lines containing `text`.
  int Count(const std::string& text) const;
  // Warnings as "category: message".
  int WarningCount(const std::string& text) const;
  std::vector<std::string> Lines;
  std::vector<std::string> Warnings;

private:
  TLogEvent FLogHandler;
  TWarningEvent FWarningHandler;
};

}  // namespace ostrel::testing_gl
