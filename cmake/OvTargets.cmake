# Helpers that every folder uses to declare its tests, benchmarks and fuzz
# targets in one line each.
include(CMakeParseArguments)

# ov_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#             [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>])
# One GoogleTest executable registered with CTest. Label "gui" marks tests
# that need Qt widgets (run offscreen, skipped in the TSan build); label
# "root" marks tests that need root and skip themselves otherwise.
function(ov_add_test name)
  if(NOT OV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "${T_ENVIRONMENT}")
  if("gui" IN_LIST T_LABELS)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "${env}")
endfunction()

# ov_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program; built with the tree, run by hand.
function(ov_add_benchmark name)
  if(NOT OV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# ov_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target, built only with OV_FUZZ=ON (clang); all of them hang
# off the custom target ov_fuzzers. With the tests, the same entry point is
# also built with a plain driver that replays the kept inputs (corpus/ and
# crashes/ of the target's folder, or their subfolder named after the target)
# as the regression test <name>_replay.
if(OV_FUZZ AND NOT TARGET ov_fuzzers)
  add_custom_target(ov_fuzzers)
endif()
function(ov_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(OV_BUILD_TESTS)
    set(inputs "")
    foreach(kind corpus crashes)
      if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${name})
        list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${name})
      elseif(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${kind})
        list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${kind})
      endif()
    endforeach()
    add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ovFuzzReplay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${inputs})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300 LABELS fuzzreplay)
  endif()
  if(NOT OV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(ov_fuzzers ${name})
endfunction()

# ov_add_subfolders(): adds every direct subfolder that has a CMakeLists.txt,
# so that shared folders (platform/, bench/, fuzz/) grow one subfolder per area.
macro(ov_add_subfolders)
  file(GLOB _ov_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _ov_children)
  foreach(_ov_child IN LISTS _ov_children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_ov_child}/CMakeLists.txt)
      add_subdirectory(${_ov_child})
    endif()
  endforeach()
endmacro()
