# The shell: the seam's action names and rules, the application object's
# per-frame update and drawing step against the recording fake backend.
ostrel_test(client_ui_shell_actions SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_actions_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_shell_harness SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_harness_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_shell_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_frames_test.cpp
  DEPS ostrel::client_ui)
