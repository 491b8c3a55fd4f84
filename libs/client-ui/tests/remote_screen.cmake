# The remote-screen window's rules without a window: the picture downscale,
# the window sizes, the status texts and the key mapping.
ostrel_test(client_ui_remote_screen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_sizes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_screen_keys_test.cpp
  DEPS ostrel::client_ui)
# The downscale's speed goal (run by hand from a Release build without
# sanitizers).
ostrel_benchmark(client_ui_downscale
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_bench.cpp
  DEPS ostrel::client_ui)
# The remote-screen windows in headless frames against the recording fake.
ostrel_test(client_ui_remote_screen_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_window_test.cpp
  DEPS ostrel::client_ui)
# The window laid out soundly (the layout check) in the states the state
# table cannot make, at its minimum, a narrow and its first size, at two
# scales, in both palettes.
ostrel_test(client_ui_remote_screen_layout
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_layout_test.cpp
  DEPS ostrel::client_ui)
# Keys typed in the frame the picture moves still go to the session.
ostrel_test(client_ui_remote_screen_typing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_typing_test.cpp
  DEPS ostrel::client_ui)
# The window's frame with a new 1080p picture on a private desktop, and the
# frame from a local event to send_input.
ostrel_benchmark(client_ui_remote_screen_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_window_bench.cpp
  DEPS ostrel::client_ui ostrel::window_glue ostrel::testing)
# With a session open and an unchanging picture, neither the remote-screen
# window nor the whole frame asks for the next frame at once.
ostrel_test(client_ui_remote_screen_idle
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_idle_test.cpp
  DEPS ostrel::client_ui)
# The status text in place of a missing picture and the files side panel's
# share-folder pane for a peer with only the version 1 file channel.
ostrel_test(client_ui_remote_screen_panel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_panel_test.cpp
  DEPS ostrel::client_ui)
# On a private desktop: screenshots of the window without a picture, its
# status line and waiting text (gui-remote-screen/ in the build tree), with
# colour probes. No leak checks (the OpenGL driver is unloaded at exit with
# allocations of its own).
ostrel_test(client_ui_remote_screen_waiting_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_waiting_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 180)
if(TARGET test_client_ui_remote_screen_waiting_screens)
  set_property(TEST client_ui_remote_screen_waiting_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
# On a private desktop (a 1920 x 1080 screen): the bar's chat button with its
# badge, the actions menu's chat row after an XTest click, and the drop
# overlay while an XDND drag source (xdnd_drop.py, python3-xlib) hovers files
# over the picture and over the transfer window; a drop on the picture sends
# the files. Screenshots in gui-remote-screen/ in both palettes. No leak
# checks (the OpenGL driver is unloaded at exit with allocations of its own).
ostrel_test(client_ui_remote_screen_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_screen_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 240)
if(TARGET test_client_ui_remote_screen_screens)
  set_property(TEST client_ui_remote_screen_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"
               "OSTREL_XDND_DROP=${CMAKE_CURRENT_LIST_DIR}/xdnd_drop.py")
endif()
