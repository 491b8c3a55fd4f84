# The layout of every page and window in every state that changes it, at two
# sizes, two scales and both palettes (the layout check over a table of
# states). Its rows run in shards of their own, in parallel.
set(client_ui_layout_table_shards 6)
ostrel_test(client_ui_layout_table
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_table_test.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_table.cpp
  DEPS ostrel::client_ui)
if(TARGET test_client_ui_layout_table)
  math(EXPR client_ui_layout_table_last "${client_ui_layout_table_shards} - 1")
  foreach(shard RANGE 0 ${client_ui_layout_table_last})
    set(name client_ui_layout_table)
    if(shard GREATER 0)
      set(name client_ui_layout_table.${shard})
      add_test(NAME ${name} COMMAND test_client_ui_layout_table)
      set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT
        "OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};OSTREL_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${client_ui_layout_table_shards}" "GTEST_SHARD_INDEX=${shard}")
  endforeach()
endif()
# Screenshots of the views the table found broken, in real windows on a
# private desktop at the default size in both palettes (gui-layout/ in the
# build tree). No leak checks (the OpenGL driver is unloaded at exit with
# allocations of its own).
ostrel_test(client_ui_layout_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_screens_test.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_table.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 300)
if(TARGET test_client_ui_layout_screens)
  set_property(TEST client_ui_layout_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
