# The rendering tests draw through OpenGL with the test context of the glutils tests; the
# shader tests read the GLSL templates from the sources.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/glutils/OstrelGLTestContext.cpp)
target_compile_definitions(${target} PRIVATE OSTREL_SCENE_GLSL_SOURCE_DIR="${CMAKE_SOURCE_DIR}/src/scene/glsl")
