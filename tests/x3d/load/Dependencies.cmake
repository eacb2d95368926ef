# The x3d-convert tool is run by its own tests.
target_compile_definitions(${target} PRIVATE X3D_CONVERT_EXE="$<TARGET_FILE:x3d-convert>")
add_dependencies(${target} x3d-convert)
