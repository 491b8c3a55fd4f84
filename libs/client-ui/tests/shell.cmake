# The shell: the seam's action names and rules, the application object's
# per-frame update and drawing step against the recording fake backend.
ostrel_test(client_ui_shell_actions SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_actions_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_shell_harness SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_harness_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_shell_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_frames_test.cpp
  DEPS ostrel::client_ui)
# The main window on a private desktop: no leak checks (the OpenGL driver is
# unloaded at exit with allocations of its own).
ostrel_test(client_ui_shell_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp
  DEPS ostrel::client_ui TIMEOUT 120)
if(TARGET test_client_ui_shell_window)
  set_property(TEST client_ui_shell_window APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
# The frame harness: pages in the main window's containers, the layout check
# in every frame, the windows a frame shows.
ostrel_test(client_ui_frame_harness SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_harness_test.cpp
  DEPS ostrel::client_ui)
