# The installed package: the library with its headers (the generated node classes among them),
# the exported target Ostrel::ostrel with OstrelConfig.cmake and OstrelConfigVersion.cmake for
# find_package(Ostrel CONFIG), and ostrel.pc for pkg-config. Both ask for the libraries the
# build linked (the pkg-config modules recorded by ostrel_pkg_module, giflib, nlohmann-json).
include(CMakePackageConfigHelpers)

set(ostrel_install_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
set(ostrel_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/ostrel)

# The header-only interface targets carry the include paths of the libraries loaded at run time.
set(ostrel_header_targets)
foreach(name zlib png freetype openal vorbisfile curl)
  list(APPEND ostrel_header_targets ostrel_headers_${name})
endforeach()
install(TARGETS ostrel ${ostrel_header_targets} EXPORT OstrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${ostrel_install_cmakedir})
# Inside the build tree (an including project) the same name serves.
add_library(Ostrel::ostrel ALIAS ostrel)

# Headers keep their folders (base/, x3d/nodes/ ...); the node classes' behaviour files (.inc)
# are part of the generated class declarations.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${ostrel_install_includedir}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
get_property(ostrel_x3d_generated GLOBAL PROPERTY OSTREL_X3D_GENERATED_DIR)
install(DIRECTORY ${ostrel_x3d_generated}/ DESTINATION ${ostrel_install_includedir}
  FILES_MATCHING PATTERN "*.h")

get_property(ostrel_pkg_modules GLOBAL PROPERTY OSTREL_PKG_MODULES)
set(OSTREL_CONFIG_PKG_MODULES "")
set(ostrel_pc_requires "")
foreach(entry ${ostrel_pkg_modules})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 module)
  string(APPEND OSTREL_CONFIG_PKG_MODULES "pkg_check_modules(${name} REQUIRED QUIET IMPORTED_TARGET ${module})\n")
  list(APPEND ostrel_pc_requires ${module})
endforeach()
list(REMOVE_DUPLICATES ostrel_pc_requires)
list(APPEND ostrel_pc_requires nlohmann_json)
list(JOIN ostrel_pc_requires " " OSTREL_PC_REQUIRES)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OstrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OstrelConfig.cmake INSTALL_DESTINATION ${ostrel_install_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  DESTINATION ${ostrel_install_cmakedir})

set(OSTREL_PC_LINK_OPTIONS "")
if(OSTREL_SANITIZE)
  set(OSTREL_PC_LINK_OPTIONS " -fsanitize=address,undefined")
endif()
# The prefix is found from where the .pc file lies, so an installation moved elsewhere (or
# made with cmake --install --prefix) still serves.
file(RELATIVE_PATH OSTREL_PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" OSTREL_PC_PREFIX_FROM_PCFILEDIR "${OSTREL_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ostrel.pc.in ${PROJECT_BINARY_DIR}/ostrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
