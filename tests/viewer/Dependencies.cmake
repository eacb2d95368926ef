# The viewer's modules, and its executable for the command-line cases.
target_link_libraries(${target} PRIVATE ostrel_viewer)
target_compile_definitions(${target} PRIVATE OSTREL_VIEWER_EXE="$<TARGET_FILE:ostrel-view-image>")
add_dependencies(${target} ostrel-view-image)
target_compile_definitions(${target} PRIVATE OSTREL_VIEWER_SAMPLES="${PROJECT_SOURCE_DIR}/tools/ostrel-view-image/samples")
# Cases that drive the whole display run alone (see tests/CMakeLists.txt).
set(serial_tests ViewerMenus.PageDownKeyShowsTheNextImage ViewerMenus.HelpKeysOnTheKeyboard
  ViewerProgram.WindowOfTheImageSizeIdlesAtNoCpu ViewerScreenshot.MenuBarAndImage
  ViewerStartUp.SmallFirstImageBeforeTheOpenGLFrame)
