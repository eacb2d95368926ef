/* The floor of any OpenGL program's first frame on this display: open the display, choose a
 * visual through GLX (this loads the driver), create and map a window of the given size,
 * create a context, clear to a dark red and swap, then wait to be ended. Nothing else: no
 * toolkit, no file, no image. scripts/compare-feh times it from exec to the red pixels on
 * the screen, beside the viewer and feh.
 *
 * Usage: glx-first-frame-floor [WIDTH HEIGHT]   (default 256 x 256) */
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const int width = argc > 2 ? atoi(argv[1]) : 256, height = argc > 2 ? atoi(argv[2]) : 256;
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fputs("glx-first-frame-floor: cannot open the display\n", stderr);
    return 1;
  }
  const int screen = DefaultScreen(display);
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  XVisualInfo* visual = glXChooseVisual(display, screen, attributes);
  if (!visual) {
    fputs("glx-first-frame-floor: no double-buffered RGB visual\n", stderr);
    return 1;
  }
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes set = {0};
  set.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  set.event_mask = StructureNotifyMask | ExposureMask;
  const Window window = XCreateWindow(display, root, 0, 0, (unsigned)width, (unsigned)height, 0, visual->depth,
                                      InputOutput, visual->visual, CWColormap | CWEventMask, &set);
  const GLXContext context = glXCreateContext(display, visual, NULL, True);
  if (!context) {
    fputs("glx-first-frame-floor: cannot create a context\n", stderr);
    return 1;
  }
  XMapWindow(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == Expose) break;
  }
  glXMakeCurrent(display, window, context);
  glViewport(0, 0, width, height);
  glClearColor(190 / 255.0f, 20 / 255.0f, 20 / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display, window);
  glFinish();
  XSync(display, False);
  pause();
  return 0;
}
