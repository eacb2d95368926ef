# The node classes. x3d/nodes/ holds their hand-written part (the registry, the root node, the
# behaviour included into the classes); tools/x3dgen/gen_nodes.py writes the classes
# themselves from the node-interface description x3d/nodes/x3d-nodes.txt into the build tree,
# split into several sources so that they compile in parallel. A description error stops the
# build with the description's file and line.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ostrel_x3d_generated_dir ${CMAKE_CURRENT_BINARY_DIR}/x3d-generated)
set(ostrel_x3d_description ${CMAKE_CURRENT_SOURCE_DIR}/x3d/nodes/x3d-nodes.txt)
set(ostrel_x3d_generator ${PROJECT_SOURCE_DIR}/tools/x3dgen/gen_nodes.py)
set(ostrel_x3d_generated_parts 8)
set(ostrel_x3d_generated_sources ${ostrel_x3d_generated_dir}/x3d/nodes/X3DNodesRegistration.cpp)
foreach(part RANGE 1 ${ostrel_x3d_generated_parts})
  list(APPEND ostrel_x3d_generated_sources ${ostrel_x3d_generated_dir}/x3d/nodes/X3DNodesGenerated${part}.cpp)
endforeach()
set(ostrel_x3d_generated_files ${ostrel_x3d_generated_sources}
  ${ostrel_x3d_generated_dir}/x3d/nodes/X3DNodesGenerated.h
  ${ostrel_x3d_generated_dir}/x3d/nodes/X3DNodesDescription.inc)
# The behaviour files are listed in the generated header, so adding or removing one
# regenerates it (and recompiles what includes it).
file(GLOB ostrel_x3d_behaviour CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/x3d/nodes/behaviour/*.inc)
add_custom_command(
  OUTPUT ${ostrel_x3d_generated_files}
  COMMAND Python3::Interpreter ${ostrel_x3d_generator} ${ostrel_x3d_description} ${ostrel_x3d_generated_dir}
    --parts ${ostrel_x3d_generated_parts} --behaviour ${CMAKE_CURRENT_SOURCE_DIR}/x3d/nodes/behaviour
  DEPENDS ${ostrel_x3d_description} ${ostrel_x3d_generator} ${ostrel_x3d_behaviour}
  COMMENT "Generating the X3D node classes from x3d-nodes.txt"
  VERBATIM)
# The folders above this one include the generated header: their objects wait for it
# (src/CMakeLists.txt).
add_custom_target(ostrel_x3d_node_classes DEPENDS ${ostrel_x3d_generated_files})
# The Teapot node's two meshes, tessellated from the patches of tools/teapot/make_teapot.py.
set(ostrel_x3d_teapot_generator ${PROJECT_SOURCE_DIR}/tools/teapot/make_teapot.py)
set(ostrel_x3d_teapot_source ${ostrel_x3d_generated_dir}/x3d/nodes/X3DNodesTeapotMeshes.cpp)
add_custom_command(
  OUTPUT ${ostrel_x3d_teapot_source}
  COMMAND Python3::Interpreter ${ostrel_x3d_teapot_generator} ${ostrel_x3d_teapot_source}
  DEPENDS ${ostrel_x3d_teapot_generator}
  COMMENT "Tessellating the built-in teapot"
  VERBATIM)
file(GLOB ostrel_x3d_node_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/x3d/nodes/*.cpp)
target_sources(${target} PRIVATE ${ostrel_x3d_node_sources} ${ostrel_x3d_generated_files} ${ostrel_x3d_teapot_source})
target_include_directories(${target} PUBLIC ${ostrel_x3d_generated_dir})
target_include_directories(ostrel PUBLIC $<BUILD_INTERFACE:${ostrel_x3d_generated_dir}>)
# For the tests that compare the live classes with the description.
set_property(GLOBAL PROPERTY OSTREL_X3D_GENERATED_DIR ${ostrel_x3d_generated_dir})
# GIO opens the web pages that Anchors name, when the program allows it.
ostrel_pkg_module(GIO gio-2.0)
ostrel_folder_link(PkgConfig::GIO)
