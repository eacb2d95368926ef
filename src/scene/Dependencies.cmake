# The GLSL templates of the shader generator are placed into the library by the assembler
# (.incbin). Their hash is part of the compile definitions, so changed templates are never
# taken from a compiler cache, and editing one re-runs the configuration.
file(GLOB ostrel_scene_glsl_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scene/glsl/*.glsl)
list(SORT ostrel_scene_glsl_files)
set(ostrel_scene_glsl_hashes)
foreach(glsl_file ${ostrel_scene_glsl_files})
  file(SHA256 ${glsl_file} glsl_hash)
  list(APPEND ostrel_scene_glsl_hashes ${glsl_hash})
endforeach()
string(SHA256 ostrel_scene_glsl_hash "${ostrel_scene_glsl_hashes}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ostrel_scene_glsl_files})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/scene/OstrelShaderTemplates.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "OSTREL_SCENE_GLSL_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/scene/glsl\""
  OSTREL_SCENE_GLSL_HASH=${ostrel_scene_glsl_hash})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/scene/OstrelShaderTemplates.cpp APPEND PROPERTY OBJECT_DEPENDS
  ${ostrel_scene_glsl_files})
# The shader generator drives the few fixed-function settings that have a shader counterpart.
ostrel_folder_link(PkgConfig::EPOXY)
