# vistello_add_test(NAME SOURCES files... [LIBRARIES libs...] [DEFINITIONS defs...] [INCLUDES dirs...]
#                   [DEPENDS targets...] [ENVIRONMENT VAR=value...])
#
# One GoogleTest executable: its sources, the shared helpers in tests/common, what it links (gtest_main is
# added), targets it needs built first (programs it runs, bundles it reads), and its registration with ctest,
# one ctest entry per test, with ENVIRONMENT set for each.
function(vistello_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;DEFINITIONS;INCLUDES;DEPENDS;ENVIRONMENT")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vistello_add_test(${name}): no SOURCES")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vistello_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common ${arg_INCLUDES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(arg_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
