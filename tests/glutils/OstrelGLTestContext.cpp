/*
 * Makes the offscreen OpenGL context that tests draw into and tears it down, sets Mesa's override
 * variables, and collects log text. The overrides live in the process environment, so they have to
 * be in place before the context they are meant for is constructed. A capture registers two
 * handlers with the application properties and takes the same two off when it is destroyed.
 */
#include "OstrelGLTestContext.h"
#include "glutils/OstrelGLUtils.h"


#include <cstdlib>

namespace ostrel::testing_gl {

namespace {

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

TGLTestContext::TGLTestContext(int width, int height, bool initializeInformation) {
  const std::string backend = Backend();
  // Any other value, an unset variable included, leaves the choice open as obAny.
  const auto kind = backend == "egl"   ? TOffscreenGLContext::TBackend::obEGL
                    : backend == "glx" ? TOffscreenGLContext::TBackend::obGLX
                                       : TOffscreenGLContext::TBackend::obAny;
  FOffscreen = std::make_unique<TOffscreenGLContext>(width, height, kind);
  // FOffscreen stays allocated after a failure, so Valid() and Failure() can still be asked.
  if (!FOffscreen->Valid()) return;
  if (initializeInformation) GLInformationInitialize();
}

TGLTestContext::~TGLTestContext() {
  if (!FOffscreen->Valid()) return;
  // Another context may be current by now, and the cleanup below has to act on this one.
  FOffscreen->MakeCurrent();
  if (TOstrelApplicationProperties* p = ApplicationProperties(false); p && p->IsGLContextOpen())
    p->_GLContextClose();
  FreeGLInformation();
  FOffscreen.reset();
}

// ---------------------------------------------------------------------------------------------
// Log capture

TLogCapture::TLogCapture() {
  // Static, because the log started here outlives this capture.
  static TStringStream sink;
  if (!LogInitialized()) InitializeLog(&sink);
  // The handlers hold `this`, so the destructor must remove them.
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
