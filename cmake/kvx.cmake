# Helpers shared by every directory's CMakeLists.txt.
#
# Sources are gathered per directory: every *.cpp that is not a test
# (*_test.cpp) belongs to the directory's library, every *_test.cpp to the
# directory's unit test program. New files need no CMake edit.

# kvx_sources(<out-var> <dir>...): the non-test sources of the directories,
# headers included (so that moc sees every Q_OBJECT header even when the
# build directory is older than the file).
function(kvx_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND all ${srcs})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# kvx_unit_tests(<name> DIRS <dir>... LIBS <lib>... [LABEL <label>]):
# one GoogleTest program from the *_test.cpp files of the directories; each
# test case becomes one ctest entry carrying the label (default: unit).
function(kvx_unit_tests name)
  cmake_parse_arguments(T "" "LABEL" "DIRS;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  set(tests)
  foreach(dir IN LISTS T_DIRS)
    file(GLOB t CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND tests ${t})
  endforeach()
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kvx_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
