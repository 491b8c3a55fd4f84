# The workspace: its rules as tables, the notice banner on the input clock.
ostrel_test(client_ui_workspace_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_rules_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_workspace_notice SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_notice_test.cpp
  DEPS ostrel::client_ui)
