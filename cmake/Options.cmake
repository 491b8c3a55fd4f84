# Warnings and sanitizers for the project's own targets.
set(OSTREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
# GCC 12 at -O3 (Release) reports accesses inside libstdc++'s own inlined
# copies (vector::insert, string concatenation) as out of bounds,
# overflowing, over-reading or overlapping: the known false positives of its
# -Warray-bounds, -Wstringop-overflow, -Wstringop-overread and -Wrestrict on
# that version. They stay on at -O2 (RelWithDebInfo, the sanitizer builds)
# and with other compilers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND OSTREL_WARNINGS
       $<$<CONFIG:Release>:-Wno-array-bounds>
       $<$<CONFIG:Release>:-Wno-stringop-overflow>
       $<$<CONFIG:Release>:-Wno-stringop-overread>
       $<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(OSTREL_WERROR)
  list(APPEND OSTREL_WARNINGS -Werror)
endif()

if(OSTREL_SANITIZE)
  set(OSTREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${OSTREL_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
