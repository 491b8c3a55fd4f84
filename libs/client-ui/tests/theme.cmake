# The theme: tables without a window, widgets in headless frames, the icon
# set, and the widget gallery on a private desktop.
ostrel_test(client_ui_theme_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_tables_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_theme_widgets SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_widgets_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_icons SOURCES ${CMAKE_CURRENT_LIST_DIR}/icons_test.cpp
  DEPS ostrel::client_ui)
# The gallery opens windows: no leak checks (the OpenGL driver is unloaded at
# exit with allocations of its own).
ostrel_test(client_ui_gallery SOURCES ${CMAKE_CURRENT_LIST_DIR}/gallery_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 120)
if(TARGET test_client_ui_gallery)
  set_property(TEST client_ui_gallery APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
