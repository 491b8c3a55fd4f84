# Warnings and sanitizers for the project's own targets.
set(OSTREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
# GCC 12 with optimisation reports accesses inside libstdc++'s own inlined
# copies (vector::insert, string concatenation) as out of bounds,
# overflowing, over-reading or overlapping: the known false positives of its
# -Warray-bounds, -Wstringop-overflow, -Wstringop-overread and -Wrestrict on
# that version. How many appear depends on inlining, so every optimised
# configuration (Release, RelWithDebInfo, MinSizeRel) goes without them;
# Debug builds and other compilers keep them.
# Without the sanitizers, the same inlining (std::optional, std::variant,
# std::vector, streambuf) also gives -Wnull-dereference and
# -Wmaybe-uninitialized reports by the dozen, and at -O3 -Wfree-nonheap-object
# ones (a returned copy of a vector "freed at an offset"), so these three are
# off in optimised builds without the sanitizers. The sanitizer builds (CI)
# keep -Wmaybe-uninitialized and -Wfree-nonheap-object; -Wnull-dereference
# does nothing there anyway, since -fsanitize=null keeps every null check the
# warning looks for.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(ostrel_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  list(APPEND OSTREL_WARNINGS
       "$<${ostrel_optimised}:-Wno-array-bounds>"
       "$<${ostrel_optimised}:-Wno-stringop-overflow>"
       "$<${ostrel_optimised}:-Wno-stringop-overread>"
       "$<${ostrel_optimised}:-Wno-restrict>")
  if(NOT OSTREL_SANITIZE)
    list(APPEND OSTREL_WARNINGS
         "$<${ostrel_optimised}:-Wno-null-dereference>"
         "$<${ostrel_optimised}:-Wno-maybe-uninitialized>"
         "$<${ostrel_optimised}:-Wno-free-nonheap-object>")
  endif()
endif()
if(OSTREL_WERROR)
  list(APPEND OSTREL_WARNINGS -Werror)
endif()

if(OSTREL_FUZZ)
  # Coverage-guided fuzzing with libFuzzer: everything of ours is built with
  # the coverage hooks and the sanitizers; only the fuzz targets link the
  # libFuzzer driver (ostrel_fuzzer adds -fsanitize=fuzzer to them).
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang (libFuzzer): configure with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(OSTREL_SANITIZE)
  set(OSTREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${OSTREL_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

if(OSTREL_LEAN)
  # The build type's -g comes first on the command line; the later -g1 wins.
  # Unused functions and data are dropped at link time, and executables are
  # not position-independent (no table of relative relocations): together
  # about a third off every sanitizer test executable.
  add_compile_options(-g1 -gz -ffunction-sections -fdata-sections)
  add_link_options(-gz -no-pie -Wl,--gc-sections)
  # Thin archives name their members' object files instead of copying them.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
