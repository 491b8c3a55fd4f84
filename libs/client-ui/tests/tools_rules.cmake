# The session tools' rules without a window: the terminal's keys, pastes,
# header texts, grid size and painted runs; the forward form, the list's texts
# and the closes by tunnel id.
ostrel_test(client_ui_tools_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_terminal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools_forward_test.cpp
  DEPS ostrel::client_ui)
ostrel_benchmark(client_ui_tools_terminal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_terminal_bench.cpp
  DEPS ostrel::client_ui)
