# The host's pages' rules as tables: the incoming request's rights groups,
# acceptance and two-click confirmation, the session banner, the unattended
# grant columns and switches, and the readiness counts.
ostrel_test(client_ui_host_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_rules_test.cpp
  DEPS ostrel::client_ui ostrel::local-stores)
