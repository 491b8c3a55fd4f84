# The transfer and chat panes and windows in headless frames against the
# recording fake backend: the transfer buttons' commands in order, dropped
# files, pop-out and take-back, the windows of an ended session, the chat
# composer's send rules and counter, the new-message notice and highlight.
ostrel_test(client_ui_transfer_chat_views
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_chat_views_test.cpp
  DEPS ostrel::client_ui)
