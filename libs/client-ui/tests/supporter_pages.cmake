# The supporter's pages in headless frames of the whole main window against
# the recording fake backend: the connect page's code field and buttons,
# the device and session list, the journal.
ostrel_test(client_ui_supporter_pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_pages_test.cpp
  DEPS ostrel::client_ui ostrel::local-stores)
