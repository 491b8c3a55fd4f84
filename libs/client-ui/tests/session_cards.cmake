# The sidebar's session cards: the status lines as a table, the cards and
# their buttons in the main window against the recording fake backend.
ostrel_test(client_ui_session_cards SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_cards_test.cpp
  DEPS ostrel::client_ui)
