/* The floor of any OpenGL program's first frame on this display: open the display, choose a
 * visual through GLX (this loads the driver), create and map a window of the given size,
 * create a context, clear to a dark red and swap, then wait to be ended. Nothing else: no
 * toolkit, no file, no image. scripts/compare-feh times it from exec to the red pixels on
 * the screen, beside the viewer and feh.
 *
 * With --texture, the floor of an image viewer's memory: a texture of that size (8-bit RGB,
 * the same dark red) is made and filled in strips of rows from one small buffer, so that no
 * whole copy of the image exists outside the driver, then drawn once over the window at one
 * texel per pixel. Its peak memory is what the driver itself holds for such a picture.
 *
 * Usage: glx-first-frame-floor [WIDTH HEIGHT [--texture TEXTURE_WIDTH TEXTURE_HEIGHT]]
 *        (default 256 x 256, no texture) */
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { StripRows = 64 };

/* Makes, fills and draws the texture; 0 when it cannot be made. */
static int DrawTexture(int width, int height, int textureWidth, int textureHeight) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (textureWidth <= 0 || textureHeight <= 0 || textureWidth > largest || textureHeight > largest) return 0;
  unsigned char* strip = malloc((size_t)textureWidth * 3 * StripRows);
  if (!strip) return 0;
  for (size_t i = 0; i < (size_t)textureWidth * StripRows; ++i) {
    strip[3 * i] = 190;
    strip[3 * i + 1] = 20;
    strip[3 * i + 2] = 20;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, textureWidth, textureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, NULL);
  for (int y = 0; y < textureHeight; y += StripRows) {
    const int rows = textureHeight - y < StripRows ? textureHeight - y : StripRows;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, textureWidth, rows, GL_RGB, GL_UNSIGNED_BYTE, strip);
  }
  free(strip);
  /* The window's pixels map to texels one to one, from the texture's bottom-left corner. */
  const float s = (float)width / (float)textureWidth, t = (float)height / (float)textureHeight;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, -1, 1);
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(0, 0);
  glTexCoord2f(s, 0);
  glVertex2f(1, 0);
  glTexCoord2f(s, t);
  glVertex2f(1, 1);
  glTexCoord2f(0, t);
  glVertex2f(0, 1);
  glEnd();
  return 1;
}

int main(int argc, char** argv) {
  const int width = argc > 2 ? atoi(argv[1]) : 256, height = argc > 2 ? atoi(argv[2]) : 256;
  const int texture = argc > 5 && strcmp(argv[3], "--texture") == 0;
  const int textureWidth = texture ? atoi(argv[4]) : 0, textureHeight = texture ? atoi(argv[5]) : 0;
  if (width <= 0 || height <= 0 || (argc > 3 && !texture)) {
    fputs("Usage: glx-first-frame-floor [WIDTH HEIGHT [--texture TEXTURE_WIDTH TEXTURE_HEIGHT]]\n", stderr);
    return 1;
  }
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
  if (texture) {
    if (!DrawTexture(width, height, textureWidth, textureHeight)) {
      fprintf(stderr, "glx-first-frame-floor: cannot make a %d x %d texture\n", textureWidth, textureHeight);
      return 1;
    }
  } else {
    glClearColor(190 / 255.0f, 20 / 255.0f, 20 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glXSwapBuffers(display, window);
  glFinish();
  XSync(display, False);
  pause();
  return 0;
}
