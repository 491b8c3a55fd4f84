# The window glue's tests: unit tables without a window, and tests on a
# private desktop (Xvfb + openbox) started by each test. The tests that open
# windows run without leak checks: the OpenGL driver is unloaded at exit
# with allocations of its own that cannot be attributed.
set(window_glue_gui_env "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")

function(window_glue_gui_test name)
  ostrel_test(${name} ${ARGN})
  if(TARGET test_${name})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "${window_glue_gui_env}")
  endif()
endfunction()

window_glue_gui_test(window_glue_demo SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_test.cpp
  DEPS ostrel::window_glue TIMEOUT 120)

ostrel_test(window_glue_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewport_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/frame_tiles_test.cpp
  DEPS ostrel::window_glue)

window_glue_gui_test(window_glue_desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xfixes_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/x_destroyed_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slow_clipboard_owner.cpp
  DEPS ostrel::window_glue ostrel::dep::x11 TIMEOUT 180)
# The drag source of the hover case (python3-xlib).
if(TARGET test_window_glue_desktop)
  set_property(TEST window_glue_desktop APPEND PROPERTY ENVIRONMENT
               "OSTREL_XDND_DROP=${CMAKE_CURRENT_LIST_DIR}/../../client-ui/tests/xdnd_drop.py")
endif()

ostrel_benchmark(window_glue_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp
  DEPS ostrel::window_glue ostrel::testing)

# The accessible-description export of the running windows, and the test
# driver that reads it and clicks and types with XTest.
window_glue_gui_test(window_glue_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_export_test.cpp
  DEPS ostrel::window_glue ostrel::testing_gui TIMEOUT 180)

# An unchanged frame is not presented again; a changed one is, in its window.
# A changed part is presented alone; a new size and an exposure whole.
window_glue_gui_test(window_glue_present SOURCES ${CMAKE_CURRENT_LIST_DIR}/present_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partial_present_test.cpp ${CMAKE_CURRENT_LIST_DIR}/x_watch.cpp
  DEPS ostrel::window_glue ostrel::testing_gui ostrel::dep::x11 TIMEOUT 120)

# A picture that changes every frame is shown from its texture, updated in
# place; an image shows its own pixels wherever it samples.
window_glue_gui_test(window_glue_picture_upload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_upload_test.cpp
  DEPS ostrel::window_glue ostrel::testing TIMEOUT 120)

# An unchanged frame's tiles against the serial digest of before (no window).
ostrel_benchmark(window_glue_frame_tiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_tiles_bench.cpp
  DEPS ostrel::window_glue)

# Frames of the refresh rhythm skip drawing; input, wakes, deadlines,
# tooltips and animations still draw at once or on time.
window_glue_gui_test(window_glue_skipped_drawing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skipped_drawing_test.cpp
  DEPS ostrel::window_glue ostrel::testing TIMEOUT 120)

# Another program's dragged list of files of any bytes, with its seeds in
# fuzz/corpus/uri_list.
ostrel_fuzzer(window_glue_uri_list
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/uri_list_fuzz.cpp
  DEPS ostrel::window_glue
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus/uri_list")

# Whether each window is mapped and which of the program's windows lie above
# it (the report a frame asks for with vc::WatchWindowsAbove).
window_glue_gui_test(window_glue_stacking SOURCES ${CMAKE_CURRENT_LIST_DIR}/stacking_test.cpp
  DEPS ostrel::window_glue ostrel::testing TIMEOUT 120)
