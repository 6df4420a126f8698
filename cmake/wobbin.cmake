# wobbin_core_library(<name> [DEPS <targets>...])
# A library made of every .cpp below the calling folder (an interface library while there is none).
function(wobbin_core_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC framework_core ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE framework_core ${ARG_DEPS})
  endif()
endfunction()

# wobbin_test_suite(<name> [QT] [LIBS <targets>...])
# One test program from every *_test.cpp in the calling folder, registered with CTest under the
# label cpp_unit and built by the target wobbin_cpp_unit_tests. As in framework/src, Qt backend
# files are named *_qt: QT makes the program of the *_qt_test.cpp (and support/*_qt.cpp) only,
# and without it those are left out, so one folder holds a plain program and a Qt one.
function(wobbin_test_suite name)
  if(WOBBIN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(ARG_QT)
    list(FILTER sources INCLUDE REGEX "_qt(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_qt(_test)?\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/shared)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE WOBBIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WOBBIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Every parameterised case has a name of its own; the printed value would put bytes of memory in
  # the CTest name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS cpp_unit)
  add_dependencies(wobbin_cpp_unit_tests ${name})
endfunction()

# wobbin_fuzz_target(<name> LIBS <targets>... [SEEDS <files or folders>...] [ARGS <libFuzzer options>...])
# The fuzz target <name>_fuzz.cpp of the calling folder (one LLVMFuzzerTestOneInput), seeded from
# fuzz/<name>/ beside it and from SEEDS. In the fuzz build it is the libFuzzer program fuzz/<name>
# (scripts/fuzz reads fuzz/<name>.seeds and fuzz/<name>.args); in the other builds it runs once
# over every seed as the unit test fuzz_replay_<name>, so a fixed finding stays fixed under g++.
function(wobbin_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS;SEEDS;ARGS" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name} ${ARG_SEEDS})
  if(WOBBIN_FUZZ)
    set(exe fuzz_${name})
    add_executable(${exe} ${source})
    set_target_properties(${exe} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    # Debian's libFuzzer runtime is built on libstdc++ (named by file: clang maps -lstdc++ to libc++).
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} -fsanitize=fuzzer -l:libstdc++.so.6)
    list(JOIN seeds "\n" seed_lines)
    list(JOIN ARG_ARGS "\n" arg_lines)
    file(WRITE ${PROJECT_BINARY_DIR}/fuzz/${name}.seeds "${seed_lines}\n")
    file(WRITE ${PROJECT_BINARY_DIR}/fuzz/${name}.args "${arg_lines}\n")
    add_dependencies(wobbin_fuzz_targets ${exe})
  else()
    set(exe fuzz_replay_${name})
    add_executable(${exe} ${source} ${PROJECT_SOURCE_DIR}/tests/fuzz_support/replay_main.cpp)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz_support)
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz_replay_${name} COMMAND ${exe} ${seeds})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS cpp_unit)
    add_dependencies(wobbin_cpp_unit_tests ${exe})
  endif()
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/fuzz_support)
endfunction()

# wobbin_add_child_folders(): add_subdirectory for every child folder that has a CMakeLists.txt,
# in name order, so a new folder joins the build without editing its parent.
function(wobbin_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(d IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
