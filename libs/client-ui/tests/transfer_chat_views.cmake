# The transfer and chat panes and windows in headless frames against the
# recording fake backend: the transfer buttons' commands in order, dropped
# files, pop-out and take-back, the windows of an ended session, the chat
# composer's send rules and counter, the new-message notice and highlight.
ostrel_test(client_ui_transfer_chat_views
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_chat_views_test.cpp
  DEPS ostrel::client_ui)
# One frame of the transfer window and pane with 1,000 rows, finished or
# waiting.
ostrel_benchmark(client_ui_transfer_views
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_views_bench.cpp
  DEPS ostrel::client_ui GTest::gtest)
# On a private desktop: the chat window's class and its level while
# highlighted, an XDND drop on the transfer window (the drag source is
# xdnd_drop.py, python3-xlib). No leak checks (the OpenGL driver is unloaded
# at exit with allocations of its own).
ostrel_test(client_ui_transfer_chat_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_chat_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 240)
if(TARGET test_client_ui_transfer_chat_screens)
  set_property(TEST client_ui_transfer_chat_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"
               "OSTREL_XDND_DROP=${CMAKE_CURRENT_LIST_DIR}/xdnd_drop.py")
endif()
