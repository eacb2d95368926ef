# The generator of the node classes is run by the tests of its diagnostics.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_definitions(${target} PRIVATE
  OSTREL_PYTHON="${Python3_EXECUTABLE}"
  OSTREL_X3D_GENERATOR="${PROJECT_SOURCE_DIR}/tools/x3dgen/gen_nodes.py"
  OSTREL_X3D_DESCRIPTION="${PROJECT_SOURCE_DIR}/src/x3d/nodes/x3d-nodes.txt")
