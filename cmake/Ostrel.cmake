# Helpers that every library and the executable use, so that each folder's
# CMakeLists.txt stays a few lines long.
#
#   ostrel_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#       Static library ostrel_<name> (alias ostrel::<name>) from src/*.cpp,
#       public headers in include/.
#   ostrel_test(<name> SOURCES <files>... [DEPS <targets>...] [TIMEOUT <s>]
#               [LABELS <labels>...] [RUN_SERIAL])
#       One GoogleTest binary, registered with ctest as one test.
#   ostrel_fuzzer(<name> SOURCES <files>... [DEPS <targets>...] [CORPUS <dir>])
#       A fuzz target (LLVMFuzzerTestOneInput) linked with our mutation driver,
#       registered with ctest as fuzz.<name>; it runs for OSTREL_FUZZ_SECONDS.
#   ostrel_benchmark(<name> SOURCES <files>... [DEPS <targets>...])
#       A Google Benchmark program (built, not run by ctest).

set(OSTREL_FUZZ_SECONDS 5 CACHE STRING "How long each fuzz target runs under ctest")

function(ostrel_target_defaults target)
  target_compile_options(${target} PRIVATE ${OSTREL_WARNINGS})
  target_include_directories(${target} PRIVATE "${OSTREL_GENERATED_DIR}")
endfunction()

function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(sources)
    add_library(ostrel_${name} STATIC ${sources})
    target_include_directories(ostrel_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                               PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    ostrel_target_defaults(ostrel_${name})
  else()
    add_library(ostrel_${name} INTERFACE)
    target_include_directories(ostrel_${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(ostrel_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(ostrel::${name} ALIAS ostrel_${name})
endfunction()

function(ostrel_test name)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} ostrel::testing GTest::gmock GTest::gtest
                        ostrel_gtest_main)
  ostrel_target_defaults(test_${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};OSTREL_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

function(ostrel_fuzzer name)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} ostrel_fuzz_main)
  ostrel_target_defaults(fuzz_${name})
  set(corpus_args)
  if(ARG_CORPUS)
    set(corpus_args "${ARG_CORPUS}")
  endif()
  add_test(NAME fuzz.${name}
           COMMAND fuzz_${name} --seconds=${OSTREL_FUZZ_SECONDS} ${corpus_args})
  math(EXPR fuzz_timeout "${OSTREL_FUZZ_SECONDS} * 4 + 60")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${fuzz_timeout} LABELS fuzz)
endfunction()

function(ostrel_benchmark name)
  if(NOT OSTREL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  ostrel_target_defaults(bench_${name})
endfunction()
