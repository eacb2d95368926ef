// render-model: renders models into PNG images without a window, for checking the renderer by
// eye and for measuring frame times.
//
//   render-model [--size WxH] [--frames N] [--check] URL OUT.png [URL OUT.png ...]
//
// Starts the engine and the log (on standard error) and makes an OpenGL context without a
// window (EGL surfaceless, else a GLX pbuffer under $DISPLAY) of W x H pixels (default
// 512 x 512). For each pair it loads URL (any model format the engine reads) into a scene, the
// main scene of a full-size viewport whose camera comes from the scene (its bound viewpoint,
// else a view of its box), renders N frames (default 1), prints the mean frame time when N is
// more than 1, and saves the last frame to OUT.png (through the engine's safe save).
//
// The log (warnings of loading among its lines) goes to standard error, each model's part
// after the line "render-model: " + URL; a warning while
// rendering is also printed there as "render: " followed by its category and message, an
// OpenGL error as "render: OpenGL: " and its text. With --check such a problem (OpenGL errors
// are KHR_debug errors where the context reports them, and glGetError after every frame) makes
// the exit status 1 after all models are done. Exits 1 when a model cannot be loaded, rendered or saved, 2 on bad
// arguments, 3 when no OpenGL context can be made.
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "OstrelInitialization.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "images/OstrelImages.h"
#include "scene/OstrelViewport.h"
#include "window/OstrelOffscreenContext.h"

namespace {

using namespace ostrel;

struct TOptions {
  int Width = 512, Height = 512;
  int Frames = 1;
  bool Check = false;
  std::vector<std::pair<std::string, std::string>> Models;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "Usage: render-model [--size WxH] [--frames N] [--check] URL OUT.png [URL OUT.png ...]\n");
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  int i = 1;
  for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; ++i) {
    const std::string name = argv[i];
    if (name == "--check") {
      o.Check = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const std::string value = argv[++i];
    try {
      if (name == "--size") {
        const size_t x = value.find('x');
        if (x == std::string::npos) Usage();
        o.Width = StrToInt(value.substr(0, x));
        o.Height = StrToInt(value.substr(x + 1));
      } else if (name == "--frames") {
        o.Frames = StrToInt(value);
      } else {
        Usage();
      }
    } catch (const Exception&) {
      Usage();
    }
  }
  if (o.Width < 1 || o.Height < 1 || o.Width > 16384 || o.Height > 16384 || o.Frames < 1) Usage();
  if (i == argc || (argc - i) % 2 != 0) Usage();
  for (; i < argc; i += 2) o.Models.emplace_back(argv[i], argv[i + 1]);
  return o;
}

// What happened while a model rendered: warnings and OpenGL errors.
struct TProblems {
  const char* Phase = "load";
  int RenderProblems = 0;

  void Warning(const std::string& category, const std::string& message) {
    if (std::string(Phase) != "render") return;
    std::fprintf(stderr, "render: %s: %s\n", category.c_str(), message.c_str());
    ++RenderProblems;
  }
  void GLError(const std::string& text) {
    std::fprintf(stderr, "render: OpenGL: %s\n", text.c_str());
    ++RenderProblems;
  }
};

void GLAPIENTRY DebugMessage(GLenum source, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                             const void* user) {
  // Shader compiler messages come with the engine's own reports (a warning when it falls back).
  if (type != GL_DEBUG_TYPE_ERROR || source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
  auto* problems = static_cast<TProblems*>(const_cast<void*>(user));
  problems->GLError(length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message));
}

void TakeGLErrors(TProblems& problems) {
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    problems.GLError(GLErrorString(error));
  }
}

void RenderModel(const TOptions& o, const std::string& url, const std::string& out, TOstrelOffscreenContainer& container,
                 TProblems& problems) {
  TOstrelViewport viewport(nullptr);
  viewport.SetFullSize(true);
  viewport.AutoCamera = true;
  container.InsertFront(&viewport);
  problems.Phase = "load";
  std::fprintf(stderr, "render-model: %s\n", url.c_str());
  auto scene = std::make_unique<TOstrelScene>(nullptr);
  scene->Load(url);
  viewport.Items()->Add(scene.get());
  viewport.Items()->SetMainScene(scene.get());

  problems.Phase = "render";
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < o.Frames; ++frame) {
    container.RenderFrame();
    TakeGLErrors(problems);
  }
  glFinish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (o.Frames > 1)
    std::printf("%s: %d frames, %.3f ms per frame\n", url.c_str(), o.Frames, seconds * 1000 / o.Frames);
  std::unique_ptr<TRGBImage> image = CaptureScreenImage(container.Rect(), TScreenReadBuffer::srbBack);
  SaveImage(*image, out);

  // The scene gives its resources back while the context is current.
  container.OffscreenContext().MakeCurrent();
  scene.reset();
  problems.Phase = "load";
}

int Run(const TOptions& o) {
  TOffscreenGLContext context(o.Width, o.Height);
  if (!context.Valid()) {
    std::fprintf(stderr, "render-model: no OpenGL context: %s\n", context.Failure().c_str());
    return 3;
  }
  GLInformationInitialize();
  TProblems problems;
  const TWarningEvent warnings = TWarningEvent::Make(
      [&](const std::string& category, const std::string& message) { problems.Warning(category, message); });
  ApplicationProperties()->OnWarning.Add(warnings);
  if (o.Check && (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"))) {
    glDebugMessageCallback(DebugMessage, &problems);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  }
  int status = 0;
  {
    // One container for all models: closing it ends the application's use of OpenGL.
    TOstrelOffscreenContainer container(context);
    container.SetBackgroundEnable(false);
    for (const auto& [url, out] : o.Models) {
      try {
        RenderModel(o, url, out, container, problems);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "render-model: %s: %s\n", url.c_str(), e.what());
        problems.Phase = "load";
        status = 1;
      }
    }
    if (o.Check) {
      glDisable(GL_DEBUG_OUTPUT);
      glDebugMessageCallback(nullptr, nullptr);
    }
  }
  ApplicationProperties()->OnWarning.Remove(warnings);
  FreeGLInformation();
  if (o.Check && problems.RenderProblems > 0) {
    std::fprintf(stderr, "render-model: %d problems while rendering\n", problems.RenderProblems);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  try {
    ostrel::TOstrelEngineScope engine;
    ostrel::InitializeLog(ostrel::StdErrStream());
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render-model: %s\n", e.what());
    return 1;
  }
}
