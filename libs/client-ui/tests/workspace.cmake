# The workspace: its rules as tables, the notice banner on the input clock.
ostrel_test(client_ui_workspace_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_rules_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_workspace_notice SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_notice_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_workspace_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_frame_test.cpp
  DEPS ostrel::client_ui)
# On a private desktop: screenshots with colour probes and the X clipboard.
# No leak checks (the OpenGL driver is unloaded at exit with allocations of
# its own).
ostrel_test(client_ui_workspace_screens SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 180)
if(TARGET test_client_ui_workspace_screens)
  set_property(TEST client_ui_workspace_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
ostrel_test(client_ui_workspace_hook SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_hook_test.cpp
  DEPS ostrel::client_ui)
