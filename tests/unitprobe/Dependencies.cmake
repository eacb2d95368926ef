# test_unitprobe tests the engine as unitprobe builds it (its own XML document model, gzip
# reader and image codecs), so it links ostrel_unitprobe in place of ostrel, and runs the
# unitprobe executable itself (UNITPROBE_EXE).
get_target_property(unitprobe_test_libraries ${target} LINK_LIBRARIES)
list(TRANSFORM unitprobe_test_libraries REPLACE "^ostrel$" ostrel_unitprobe)
set_target_properties(${target} PROPERTIES LINK_LIBRARIES "${unitprobe_test_libraries}")
target_compile_definitions(${target} PRIVATE UNITPROBE_EXE="$<TARGET_FILE:unitprobe>" OSTREL_TEST_XML_LIBXML2)
add_dependencies(${target} unitprobe)

# The same document-model cases over the engine's own model (pugixml).
add_executable(test_unitprobe_dom_pugi ${CMAKE_CURRENT_SOURCE_DIR}/unitprobe/OstrelXMLDomLibxml2Test.cpp)
target_link_libraries(test_unitprobe_dom_pugi PRIVATE ostrel_foundation GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_unitprobe_dom_pugi DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_PREFIX pugi. PROPERTIES LABELS unitprobe)
# The engine's own XML tests, every one of them, over the libxml2 model.
add_executable(test_unitprobe_xml_libxml2 ${CMAKE_CURRENT_SOURCE_DIR}/files/OstrelXMLUtilsTest.cpp)
target_link_libraries(test_unitprobe_xml_libxml2 PRIVATE ostrel_libxml2 GTest::gtest GTest::gtest_main)
target_compile_definitions(test_unitprobe_xml_libxml2 PRIVATE OSTREL_TEST_XML_LIBXML2
  OSTREL_TEST_DATA="${OSTREL_TEST_DATA}" OSTREL_SHARED_TESTDATA="${OSTREL_SHARED_TESTDATA}")
gtest_discover_tests(test_unitprobe_xml_libxml2 DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_PREFIX libxml2. PROPERTIES LABELS unitprobe)
