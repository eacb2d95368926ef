# nlohmann-json (header-only) parses component design files.
find_package(nlohmann_json REQUIRED)
ostrel_folder_link(nlohmann_json::nlohmann_json)
ostrel_folder_link(ostrel_headers_freetype)
# The inspector's design is placed into the library by the assembler (.incbin). The file's
# hash is part of the compile definitions, so a changed design is never taken from a compiler
# cache, and editing the design re-runs the configuration.
set(ostrel_ui_inspector_design ${CMAKE_CURRENT_SOURCE_DIR}/ui/data/debug-overlay.ostrel-ui.json)
file(SHA256 ${ostrel_ui_inspector_design} ostrel_ui_inspector_design_hash)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ostrel_ui_inspector_design})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ui/OstrelDebugOverlay.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  OSTREL_DEBUG_OVERLAY_DESIGN=${ostrel_ui_inspector_design}
  OSTREL_DEBUG_OVERLAY_DESIGN_HASH=${ostrel_ui_inspector_design_hash})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ui/OstrelDebugOverlay.cpp APPEND PROPERTY OBJECT_DEPENDS
  ${ostrel_ui_inspector_design})
# The twelve generated embedded texture fonts (tools/ostrel-embed-data writes them) have a
# folder of their own and are part of this folder's objects.
file(GLOB ostrel_ui_texture_fonts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/texturefonts/*.cpp)
target_sources(${target} PRIVATE ${ostrel_ui_texture_fonts})
