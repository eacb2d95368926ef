# The script runner: a small program that parses and runs a text and prints the result (for
# trying the language by hand; the tests run the same code in process).
add_executable(ostrel-script-run ${CMAKE_CURRENT_SOURCE_DIR}/script/tool/OstrelScriptRun.cpp)
target_link_libraries(ostrel-script-run PRIVATE ostrel)
add_dependencies(${target} ostrel-script-run)
target_compile_definitions(${target} PRIVATE OSTREL_SCRIPT_RUN_EXE="$<TARGET_FILE:ostrel-script-run>")
