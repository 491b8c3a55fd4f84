# Every third-party dependency is found here, once, and given a target name
# that the libraries link against. tools/packages.txt lists the Debian
# packages that provide them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tl-expected REQUIRED)

pkg_check_modules(USRSCTP REQUIRED IMPORTED_TARGET usrsctp)
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xtst xrandr xdamage xfixes)
pkg_check_modules(LIBACL REQUIRED IMPORTED_TARGET libacl)
# The screen-saver state (the capture helper's stand-in for desktop readiness).
pkg_check_modules(XSS REQUIRED IMPORTED_TARGET xscrnsaver)

add_library(ostrel_dep_usrsctp INTERFACE)
target_link_libraries(ostrel_dep_usrsctp INTERFACE PkgConfig::USRSCTP)
add_library(ostrel::dep::usrsctp ALIAS ostrel_dep_usrsctp)
add_library(ostrel::dep::srtp2 ALIAS PkgConfig::SRTP2)
add_library(ostrel::dep::openh264 ALIAS PkgConfig::OPENH264)
add_library(ostrel::dep::opus ALIAS PkgConfig::OPUS)
add_library(ostrel::dep::x11 ALIAS PkgConfig::X11LIBS)
add_library(ostrel::dep::acl ALIAS PkgConfig::LIBACL)
add_library(ostrel::dep::xss ALIAS PkgConfig::XSS)

# The test fixtures library links GoogleTest, and the benchmarks use it too.
if(OSTREL_TESTS OR OSTREL_BENCHMARKS OR OSTREL_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(OSTREL_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Test-only dependencies (GPL or otherwise not for the program): never link
# these into ostrel itself.
pkg_check_modules(TEST_X264 IMPORTED_TARGET x264)
pkg_check_modules(TEST_X265 IMPORTED_TARGET x265)
pkg_check_modules(TEST_AVCODEC IMPORTED_TARGET libavcodec libavutil)

# The GUI: SDL2 (windows, input, clipboard), Dear ImGui (drawing, fonts and
# hit tests under our own toolkit layer), FreeType (its glyph rasteriser),
# libpng (images and screenshots) and OpenGL 3.3.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
add_library(ostrel_dep_imgui INTERFACE)
target_link_libraries(ostrel_dep_imgui INTERFACE PkgConfig::IMGUI PkgConfig::FREETYPE)
add_library(ostrel::dep::imgui ALIAS ostrel_dep_imgui)
add_library(ostrel::dep::sdl2 ALIAS PkgConfig::SDL2)
add_library(ostrel::dep::png ALIAS PkgConfig::LIBPNG)
add_library(ostrel_dep_gl INTERFACE)
target_link_libraries(ostrel_dep_gl INTERFACE OpenGL::OpenGL)
add_library(ostrel::dep::gl ALIAS ostrel_dep_gl)

# The sign-out watch: X Session Management (libSM over libICE).
pkg_check_modules(XSM REQUIRED IMPORTED_TARGET sm ice)
add_library(ostrel::dep::xsm ALIAS PkgConfig::XSM)

# Audio devices: PulseAudio's client library (also PipeWire through pipewire-pulse).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
add_library(ostrel::dep::pulse ALIAS PkgConfig::PULSE)

# Unicode case mapping of the diagnostic codes (error texts lower-cased by the
# default Unicode rules): ICU's common library.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
add_library(ostrel::dep::icu ALIAS PkgConfig::ICU_UC)

# Desktop notifications (the tray balloon): the session bus through libdbus.
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
add_library(ostrel::dep::dbus ALIAS PkgConfig::DBUS)

# The service manager and the power manager: the system bus through
# libsystemd's sd-bus (LGPL-2.1+, linked dynamically).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
add_library(ostrel::dep::systemd ALIAS PkgConfig::SYSTEMD)

# Printing a received file: the CUPS client library (libcups, LGPL-2.0 with
# the linking exception of Apple's licence), which has no pkg-config file.
find_library(CUPS_LIBRARY cups REQUIRED)
find_path(CUPS_INCLUDE cups/cups.h REQUIRED)
add_library(ostrel_dep_cups INTERFACE)
target_link_libraries(ostrel_dep_cups INTERFACE "${CUPS_LIBRARY}")
target_include_directories(ostrel_dep_cups INTERFACE "${CUPS_INCLUDE}")
add_library(ostrel::dep::cups ALIAS ostrel_dep_cups)

# The computer's fonts for characters the embedded fonts lack (the
# terminal's ideographs): fontconfig (MIT-style licence).
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
add_library(ostrel::dep::fontconfig ALIAS PkgConfig::FONTCONFIG)

# The GUI's icons: SVG documents rasterised by librsvg (LGPL-2.1+, linked
# dynamically) into cairo image surfaces.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
add_library(ostrel::dep::rsvg ALIAS PkgConfig::RSVG)

# The viewer's decoded pictures: libyuv (BSD) turns OpenH264's planar 4:2:0
# output into RGBA.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE libyuv.h REQUIRED)
add_library(ostrel_dep_yuv INTERFACE)
target_link_libraries(ostrel_dep_yuv INTERFACE "${YUV_LIBRARY}")
target_include_directories(ostrel_dep_yuv INTERFACE "${YUV_INCLUDE}")
add_library(ostrel::dep::yuv ALIAS ostrel_dep_yuv)
# The tests' picture conversions use the same library.
add_library(ostrel_test_dep_yuv ALIAS ostrel_dep_yuv)
