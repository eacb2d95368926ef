// The reference of ostrel_png_probe: one PNG load through libpng's simplified API in a process
// of its own (libpng opened at run time, as the engine opens it): `ostrel_png_probe_libpng
// FILE` reads FILE as 8-bit RGB (or RGBA when it has alpha). Exit status 0 when it loaded.
#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ostrel_png_probe_libpng FILE\n");
    return 2;
  }
  void* lib = dlopen("libpng16.so.16", RTLD_NOW);
  if (!lib) return 1;
  auto begin = reinterpret_cast<decltype(&png_image_begin_read_from_file)>(dlsym(lib, "png_image_begin_read_from_file"));
  auto finish = reinterpret_cast<decltype(&png_image_finish_read)>(dlsym(lib, "png_image_finish_read"));
  auto release = reinterpret_cast<decltype(&png_image_free)>(dlsym(lib, "png_image_free"));
  if (!begin || !finish || !release) return 1;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!begin(&image, argv[1])) return 1;
  image.format = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  void* pixels = std::malloc(PNG_IMAGE_SIZE(image));
  const int ok = pixels && finish(&image, nullptr, pixels, 0, nullptr);
  release(&image);
  std::free(pixels);
  dlclose(lib);
  return ok ? 0 : 1;
}
