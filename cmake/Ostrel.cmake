# Helpers that every library and the executable use, so that each folder's
# CMakeLists.txt stays a few lines long.
#
#   ostrel_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#       Static library ostrel_<name> (alias ostrel::<name>) from src/*.cpp,
#       public headers in include/.
#   ostrel_test(<name> SOURCES <files>... [DEPS <targets>...] [TIMEOUT <s>]
#               [LABELS <labels>...] [RUN_SERIAL])
#       One GoogleTest binary, registered with ctest as one test.
#   ostrel_fuzzer(<name> SOURCES <files>... [DEPS <targets>...] [CORPUS <dir>]
#                 [MIN_SECONDS <s>])
#       A fuzz target fuzz_<name> (LLVMFuzzerTestOneInput) with its seed
#       corpus folder in the tree, registered with ctest as fuzz.<name>
#       (label fuzz). In a fuzz build (OSTREL_FUZZ, clang) it links libFuzzer
#       and the test runs it coverage-guided for OSTREL_FUZZ_SECONDS (at least
#       MIN_SECONDS, for a target that must run longer; 0 still skips); in a
#       test build it links a replay driver and the test runs every seed once
#       (a regression test of the corpus, under the build's sanitizers).
#   ostrel_benchmark(<name> SOURCES <files>... [DEPS <targets>...])
#       A Google Benchmark program (built, not run by ctest).

set(OSTREL_FUZZ_SECONDS 20 CACHE STRING
    "How long each fuzz target runs under ctest in a fuzz build (OSTREL_FUZZ)")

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
  if(NOT OSTREL_TESTS AND NOT OSTREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS;MIN_SECONDS" "SOURCES;DEPS" ${ARGN})
  if(ARG_CORPUS)
    cmake_path(ABSOLUTE_PATH ARG_CORPUS BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE corpus)
    if(NOT IS_DIRECTORY "${corpus}")
      message(WARNING "fuzz target ${name}: the seed corpus ${corpus} is not a folder")
    endif()
  else()
    message(WARNING "fuzz target ${name} has no seed corpus: give it CORPUS <folder in the tree>")
    set(corpus "")
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  ostrel_target_defaults(fuzz_${name})
  if(OSTREL_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    # New inputs go to a work folder in the build tree; the seeds in the tree
    # are only read (tools/fuzz merges finds into them).
    set(fuzz_seconds "${OSTREL_FUZZ_SECONDS}")
    if(ARG_MIN_SECONDS AND fuzz_seconds GREATER 0 AND fuzz_seconds LESS ARG_MIN_SECONDS)
      set(fuzz_seconds "${ARG_MIN_SECONDS}")
    endif()
    add_test(NAME fuzz.${name}
             COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/run-fuzzer.sh" "$<TARGET_FILE:fuzz_${name}>"
                     "${CMAKE_BINARY_DIR}/fuzz-work/${name}" "${fuzz_seconds}" ${corpus})
    math(EXPR fuzz_timeout "${fuzz_seconds} * 2 + 120")
  else()
    target_link_libraries(fuzz_${name} PRIVATE ostrel_fuzz_main)
    add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${corpus})
    set(fuzz_timeout 120)
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${fuzz_timeout} LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY OSTREL_FUZZERS "${name}")
  set_property(GLOBAL PROPERTY OSTREL_FUZZER_CORPUS_${name} "${corpus}")
endfunction()

# Called once at the end of the top CMakeLists.txt: the target `fuzzers`
# builds every fuzz target (and only what they link), and fuzzers.tsv in the
# build folder lists them (name, program, seed corpus) for tools/fuzz.
function(ostrel_fuzzer_manifest)
  get_property(names GLOBAL PROPERTY OSTREL_FUZZERS)
  set(lines "")
  set(targets "")
  foreach(name IN LISTS names)
    get_property(corpus GLOBAL PROPERTY OSTREL_FUZZER_CORPUS_${name})
    string(APPEND lines "${name}\t$<TARGET_FILE:fuzz_${name}>\t${corpus}\n")
    list(APPEND targets fuzz_${name})
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers.tsv" CONTENT "${lines}")
  add_custom_target(fuzzers)
  if(targets)
    add_dependencies(fuzzers ${targets})
  endif()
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
