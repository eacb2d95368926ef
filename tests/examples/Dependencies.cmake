# The example programs run by their tests.
add_dependencies(${target} scene-console)
target_compile_definitions(${target} PRIVATE OSTREL_SCENE_CONSOLE="$<TARGET_FILE:scene-console>")
