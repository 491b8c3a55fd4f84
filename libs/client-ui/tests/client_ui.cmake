ostrel_test(client_ui_texture_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_cache_test.cpp
  DEPS ostrel::client_ui)
ostrel_test(client_ui_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_records_test.cpp
  DEPS ostrel::client_ui)
