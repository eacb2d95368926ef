# The example programs run by their tests.
add_dependencies(${target} scene-console)
target_compile_definitions(${target} PRIVATE OSTREL_SCENE_CONSOLE="$<TARGET_FILE:scene-console>")
add_dependencies(${target} render-model)
target_compile_definitions(${target} PRIVATE OSTREL_RENDER_MODEL="$<TARGET_FILE:render-model>")
