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

# Every test carries the label of the area it is about.
function(quarix_require_label caller target label)
  if(NOT label)
    message(FATAL_ERROR "${caller}(${target}): every test needs a LABEL")
  endif()
endfunction()

# quarix_add_gtest(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>])
# One test executable; every case becomes a CTest test carrying the label.
function(quarix_add_gtest target)
  if(NOT QUARIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  quarix_require_label(quarix_add_gtest ${target} "${T_LABEL}")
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

# quarix_add_fuzzer(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>]
#                   [SEEDS <folder>] [DICT <file>] [MAX_LEN <bytes>] [RUNS <inputs>])
# A libFuzzer target, built with -DQUARIX_FUZZ=ON and clang. The code it drives
# is best compiled into it (SOURCES), so that it is instrumented for coverage;
# a sanitizer's finding ends the run. With tests on, a short run with a fixed
# seed (RUNS inputs, 20,000 unless said) is a test carrying the label: a
# fuzzer that no longer builds, or that fails on its seeds and their first
# mutations, shows in the clang build of CI.
# Longer runs by hand: <target> -max_total_time=600 <corpus folder> <seeds>.
function(quarix_add_fuzzer target)
  if(NOT QUARIX_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "QUARIX_FUZZ needs clang; ${target} is skipped")
    return()
  endif()
  cmake_parse_arguments(F "" "LABEL;SEEDS;DICT;MAX_LEN;RUNS" "SOURCES;LIBS" ${ARGN})
  quarix_require_label(quarix_add_fuzzer ${target} "${F_LABEL}")
  add_executable(${target} ${F_SOURCES})
  target_include_directories(${target} PRIVATE ${QUARIX_INCLUDE_ROOT})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_compile_options(${target} PRIVATE ${flags})
  target_link_options(${target} PRIVATE ${flags})
  if(NOT QUARIX_BUILD_TESTS)
    return()
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  set(args -runs=${F_RUNS} -seed=1 -timeout=60 -max_len=${F_MAX_LEN})
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  # New inputs go to a folder of the build, never to the seeds.
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${target}.smoke COMMAND ${target} ${args} ${corpus} ${F_SEEDS})
  set_tests_properties(${target}.smoke PROPERTIES LABELS ${F_LABEL} TIMEOUT 300
    ENVIRONMENT "QUARIX_ROOT=${CMAKE_BINARY_DIR}/test-system-root")
endfunction()

# quarix_add_fuzz_library(<target> SOURCES <files...> [LIBS <libs...>])
# Product code compiled once more with coverage instrumentation, for the
# fuzzers of several folders to link (an object library, so the order in which
# folders are read does not matter). Nothing without -DQUARIX_FUZZ=ON.
function(quarix_add_fuzz_library target)
  if(NOT QUARIX_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} OBJECT ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${QUARIX_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                           -fno-sanitize-recover=undefined)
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
