# Helpers shared by every directory's CMakeLists.txt.
#
# Sources are gathered per directory: every *.cpp that is not a test
# (*_test.cpp) belongs to the directory's library, every *_test.cpp to the
# directory's unit test program; a *_test.h holds what several of a
# directory's tests share (a fixture) and belongs to no library. New files
# need no CMake edit.

# kvx_sources(<out-var> <dir>...): the non-test sources of the directories,
# headers included (so that moc sees every Q_OBJECT header even when the
# build directory is older than the file).
function(kvx_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(FILTER srcs EXCLUDE REGEX "_test\\.(cpp|h)$")
    list(APPEND all ${srcs})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# kvx_library(<name> DIR <dir> [DEPS <kvx libraries>...] [EXTERNAL <targets>...]
#             [LOGIC]): the one library of a directory, on the libraries
# it declares. The declaration is enforced: a source of the directory that
# includes a header of this project from a directory the library does not
# depend on (directly or through its dependencies) stops the configure
# step, and so does, in a LOGIC library, any include of Qt, of threads
# (<thread>, <condition_variable>, <future>), of ALSA or of the platform's
# I/O (serial lines, the local client interface, device drivers, TUN/TAP,
# timers, the application mutex, the runtime directory, audio). Logic may
# read and write settings files and raise message boxes: both are
# synchronous and stand in for the Windows functions the logic is written
# against (profile.h, message_box.h).
set(KVX_NOT_IN_LOGIC
    "<Q" "\"Q" "<thread>" "<condition_variable>" "<future>" "<alsa/" "\"common/audio/"
    "\"common/platform/serial_line.h\"" "\"common/platform/dde"
    "\"common/platform/device_" "\"common/platform/tun_tap.h\""
    "\"common/platform/periodic_timer.h\"" "\"common/platform/app_mutex.h\""
    "\"common/platform/runtime.h\"")
function(kvx_library name)
  cmake_parse_arguments(L "LOGIC" "DIR" "DEPS;EXTERNAL" ${ARGN})
  kvx_sources(srcs ${L_DIR})
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_EXTERNAL})
  file(RELATIVE_PATH own ${CMAKE_SOURCE_DIR} ${L_DIR})
  set(allowed ${own})
  foreach(dep IN LISTS L_DEPS)
    get_property(dirs GLOBAL PROPERTY KVX_DIRS_${dep})
    if(NOT dirs)
      message(FATAL_ERROR "${name}: ${dep} is not a library made by kvx_library (or comes later)")
    endif()
    list(APPEND allowed ${dirs})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY KVX_DIRS_${name} ${allowed})
  foreach(src IN LISTS srcs)
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"(([a-z_]+/)+)[^/\"]+\"")
        string(REGEX REPLACE "/$" "" dir "${CMAKE_MATCH_1}")
        if(EXISTS ${CMAKE_SOURCE_DIR}/${dir} AND NOT dir IN_LIST allowed)
          message(FATAL_ERROR "${src}: ${line}\n  ${name} does not depend on the library of ${dir}")
        endif()
      endif()
      if(L_LOGIC)
        foreach(bad IN LISTS KVX_NOT_IN_LOGIC)
          string(FIND "${line}" "${bad}" at)
          if(NOT at EQUAL -1)
            message(FATAL_ERROR "${src}: ${line}\n  ${name} is logic: no Qt, threads, ALSA or platform I/O")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
endfunction()

# kvx_unit_tests(<name> DIRS <dir>... LIBS <lib>... [LABEL <label>]
#                [PROCESSES]): one GoogleTest program from the *_test.cpp
# files of the directories; each test case becomes one ctest entry carrying
# the label (default: unit). A unit test program links kvx_test_logic
# (temporary directories, free ports, waiting, the header-only fakes);
# one whose tests start processes, open ptys or talk TCP to a server says
# PROCESSES and links the whole kvx_test_support. The declaration is
# enforced like kvx_library's: without PROCESSES, a test that includes one
# of those fixtures stops the configure step.
set(KVX_PROCESS_FIXTURES
    "tests/support/process.h" "tests/support/running_engine.h" "tests/support/fake_tnc.h"
    "tests/support/socket_client.h" "tests/support/ip_computer.h"
    "tests/support/net_namespace.h")
function(kvx_unit_tests name)
  cmake_parse_arguments(T "PROCESSES" "LABEL" "DIRS;LIBS" ${ARGN})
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
  if(T_PROCESSES)
    set(support kvx_test_support)
  else()
    set(support kvx_test_logic)
    foreach(src IN LISTS tests)
      file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        foreach(fixture IN LISTS KVX_PROCESS_FIXTURES)
          string(FIND "${line}" "\"${fixture}\"" at)
          if(NOT at EQUAL -1)
            message(FATAL_ERROR "${src}: ${line}\n  ${name} is not declared PROCESSES")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${support} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
