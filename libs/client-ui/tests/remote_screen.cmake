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
