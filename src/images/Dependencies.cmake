# libjpeg (libjpeg-turbo) for JPEG; libpng and zlib are loaded at run time ("libpng16.so.16",
# "libz.so.1"), so only their headers; stb_image and stb_image_write are header-only (<stb/...>).
ostrel_pkg_module(JPEG libjpeg)
# giflib (5.x) reads GIF; it ships no pkg-config file, CMake's own module finds it.
find_package(GIF 5 REQUIRED)
ostrel_folder_link(PkgConfig::JPEG GIF::GIF ostrel_headers_png ostrel_headers_zlib)
