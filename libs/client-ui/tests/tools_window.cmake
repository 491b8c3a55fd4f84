# The session tools window in headless frames against real extras records:
# the terminal tab, the forwarding tab, the supported computer's card and the
# shell's window opened by request.
ostrel_test(client_ui_tools_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_window_test.cpp
  DEPS ostrel::client_ui)
ostrel_benchmark(client_ui_tools_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_window_bench.cpp
  DEPS ostrel::client_ui)
