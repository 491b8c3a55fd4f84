# The settings page: tables and headless frames.
ostrel_test(client_ui_settings_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_page_test.cpp
  DEPS ostrel::client_ui)
