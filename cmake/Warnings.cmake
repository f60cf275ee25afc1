# The one place that decides the warning set of every target we compile.
function(installer_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wnon-virtual-dtor)
  if(WIN32)
    # MinGW's GCC checks printf formats against Microsoft's runtime, which
    # lacks %zu and %lld; the programs use MinGW's own formatting
    # (__USE_MINGW_ANSI_STDIO, cmake/WindowsCross.cmake), which has them.
    # The Linux build checks every format.
    target_compile_options(${target} PRIVATE -Wno-format)
  endif()
  if(INSTALLER_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A GoogleTest executable for one source folder, discovered by CTest.
function(installer_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  installer_set_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "INSTALLER_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
