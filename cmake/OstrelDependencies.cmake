# Libraries of the stack. Those the engine loads at run time by name (zlib, libpng,
# FreeType, OpenAL, libvorbisfile, libcurl) give only their headers: nothing links them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(ostrel_headers_only name module)
  pkg_check_modules(${name}_PC QUIET ${module})
  add_library(ostrel_headers_${name} INTERFACE)
  if(${name}_PC_FOUND)
    target_include_directories(ostrel_headers_${name} SYSTEM INTERFACE ${${name}_PC_INCLUDE_DIRS})
  endif()
endfunction()

ostrel_headers_only(zlib zlib)
ostrel_headers_only(png libpng16)
ostrel_headers_only(freetype freetype2)
ostrel_headers_only(openal openal)
ostrel_headers_only(vorbisfile vorbisfile)
ostrel_headers_only(curl libcurl)

# A library the engine links, found by its pkg-config module: the imported target
# PkgConfig::<name>. The module is recorded, so that the installed package (OstrelConfig.cmake,
# ostrel.pc) asks for the same modules as the build.
function(ostrel_pkg_module name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${module})
  set_property(GLOBAL APPEND PROPERTY OSTREL_PKG_MODULES "${name}=${module}")
endfunction()
