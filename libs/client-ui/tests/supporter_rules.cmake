# The supporter's pages' rules as tables: the code field, the saved rows and
# their texts, the shared text rules, the sign-up fields and the invitation
# code.
ostrel_test(client_ui_supporter_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_rules_test.cpp
  DEPS ostrel::client_ui ostrel::local-stores)
