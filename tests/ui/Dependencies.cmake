# The theme and font tests draw through OpenGL with the test context of the glutils tests.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/glutils/OstrelGLTestContext.cpp)
