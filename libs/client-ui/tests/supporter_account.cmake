# The account page, its sign-in and sign-up forms and the contact book in
# headless frames against recorded command lists, and the wipe of their
# secrets by the shell.
ostrel_test(client_ui_supporter_account
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_account_test.cpp
  DEPS ostrel::client_ui)
# The signed-in account page and the invitations page on a private desktop,
# with their screenshots; no leak checks (the OpenGL driver is unloaded at
# exit with allocations of its own).
ostrel_test(client_ui_supporter_account_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_account_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 180)
if(TARGET test_client_ui_supporter_account_screens)
  set_property(TEST client_ui_supporter_account_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
