# Test and benchmark helpers shared by every folder.
if(QUARIX_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUARIX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order.
function(quarix_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A folder-level static library whose sources come from its subfolders
# (each subfolder calls target_sources on it). A library that has no code yet
# gets an empty translation unit so it can still be linked.
function(quarix_folder_library name)
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${QUARIX_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()

function(quarix_finish_folder_library name)
  get_target_property(srcs ${name} SOURCES)
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// no code yet\n")
    target_sources(${name} PRIVATE ${empty})
  endif()
endfunction()

# quarix_add_testsupport(<target> [SOURCES <files...>] [LIBS <libs...>])
# A test-only library, named <library>_<folder>_testsupport after the folder it
# lives in: tests, test peers and benchmarks link it, product libraries never
# do. Without sources it is header-only. Compile definitions and dependencies
# the support needs go on this target, not on every test that uses it.
function(quarix_add_testsupport target)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  if(S_SOURCES)
    add_library(${target} STATIC ${S_SOURCES})
    target_include_directories(${target} PUBLIC ${QUARIX_INCLUDE_ROOT})
    target_link_libraries(${target} PUBLIC ${S_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QUARIX_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE ${S_LIBS})
  endif()
endfunction()

# quarix_add_gtest(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>])
# One test executable; every case becomes a CTest test carrying the label.
function(quarix_add_gtest target)
  if(NOT QUARIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "quarix_add_gtest(${target}): every test needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${QUARIX_INCLUDE_ROOT})
  target_link_libraries(${target} PRIVATE ${T_LIBS} quarix_testkit GTest::gmock GTest::gtest_main Threads::Threads)
  # A test that makes no sandbox of its own, or whose process logs after its
  # sandbox has gone (the diagnostics flusher drains at exit), still stays
  # below the build folder instead of writing to the machine's own folders.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QUARIX_ROOT=${CMAKE_BINARY_DIR}/test-system-root")
endfunction()

# quarix_add_benchmark(<target> SOURCES <files...> [LIBS <libs...>])
function(quarix_add_benchmark target)
  if(NOT QUARIX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  target_include_directories(${target} PRIVATE ${QUARIX_INCLUDE_ROOT})
  target_link_libraries(${target} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# quarix_add_fuzzer(<target> SOURCES <files...> [LIBS <libs...>])
# A libFuzzer target (with -DQUARIX_FUZZ=ON; not part of CI). The code under
# test is listed among the sources, so that it is instrumented for coverage;
# what it merely needs may come from LIBS. Needs clang: with another compiler
# the target is skipped with a warning.
function(quarix_add_fuzzer target)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "QUARIX_FUZZ needs clang; ${target} is skipped")
    return()
  endif()
  add_executable(${target} ${F_SOURCES})
  target_include_directories(${target} PRIVATE ${QUARIX_INCLUDE_ROOT})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE ${F_LIBS})
endfunction()
