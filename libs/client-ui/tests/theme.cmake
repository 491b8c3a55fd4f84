# The theme: tables without a window, widgets in headless frames, the icon
# set, and the widget gallery on a private desktop.
ostrel_test(client_ui_theme_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_tables_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_theme_widgets SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_widgets_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_icons SOURCES ${CMAKE_CURRENT_LIST_DIR}/icons_test.cpp
  DEPS ostrel::client_ui)
