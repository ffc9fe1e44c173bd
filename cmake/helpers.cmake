# add_gtest(<name> [OWN_SCREENS] SOURCES ... LIBS ...): one GoogleTest executable registered
# with CTest; with OWN_SCREENS the caller registers its cases, on the screens it names.
function(add_gtest name)
  cmake_parse_arguments(T "OWN_SCREENS" "" "SOURCES;LIBS" ${ARGN})
  # LeakCheckAtEnd.cpp: what a test process does once its last case has ended
  # (the leak check under the sanitizers; see there).
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/LeakCheckAtEnd.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # The tests' shared support (case names, bounded waits): tests/support.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    TEST_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures" TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The cases of one executable share its scratch folders, so they never run at
  # the same time; different executables still run side by side. A case of a
  # parameterised suite is named by its suite's name generator alone, never by
  # the bytes of its parameter.
  if(NOT T_OWN_SCREENS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RESOURCE_LOCK ${name})
  endif()
endfunction()

# require_library(<target> NAME <library> HEADER <header> PACKAGE <debian package>):
# an imported target for a library that has no CMake package of its own. A
# missing library stops the configure and names the package that brings it.
function(require_library target)
  cmake_parse_arguments(L "" "NAME;HEADER;PACKAGE" "" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  find_library(${target}_LIBRARY ${L_NAME})
  find_path(${target}_INCLUDE_DIR ${L_HEADER})
  if(NOT ${target}_LIBRARY OR NOT ${target}_INCLUDE_DIR)
    message(FATAL_ERROR "lib${L_NAME} (${L_HEADER}) is missing: install ${L_PACKAGE} (tools/setup-debian.sh)")
  endif()
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${target}_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${${target}_INCLUDE_DIR})
endfunction()

# add_fuzz_target(<name> SOURCES ... LIBS ...): one fuzz target. Its seed
# corpus is the folder corpus/<name> beside the sources and the inputs that
# once failed are in regressions/<name>; both must exist. A CTest case,
# <name>.replay, runs the target's entry point once on every file of both.
# With BUILD_FUZZ the target is a libFuzzer executable, listed in
# ${CMAKE_BINARY_DIR}/fuzz/targets.txt (executable, corpus, regressions) for
# the timed runs of CI; without it, the entry point is linked with a plain
# replaying main (fuzz/replay), so every build replays the inputs.
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(regressions ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name})
  foreach(dir ${corpus} ${regressions})
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "fuzz target ${name} has no folder ${dir}")
    endif()
  endforeach()
  if(NOT BUILD_FUZZ)
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay/ReplayMain.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}.replay COMMAND ${name} ${corpus} ${regressions})
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}.replay COMMAND ${name} -runs=0 ${corpus} ${regressions})
  set_property(GLOBAL APPEND PROPERTY FUZZ_TARGET_LINES "$<TARGET_FILE:${name}> ${corpus} ${regressions}")
endfunction()
