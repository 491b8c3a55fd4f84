# The session tools window in headless frames against real extras records:
# the terminal tab, the forwarding tab, the supported computer's card and the
# shell's window opened by request.
ostrel_test(client_ui_tools_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_window_test.cpp
  DEPS ostrel::client_ui)
ostrel_benchmark(client_ui_tools_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_window_bench.cpp
  DEPS ostrel::client_ui GTest::gtest)
# The window and the host's card on the two records of one session whose
# handlers are connected in-process: a real shell and a loopback TCP server.
ostrel_test(client_ui_tools_pair SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_pair_test.cpp
  DEPS ostrel::client_ui ostrel::session-extras TIMEOUT 120)
# A shell's output of any bytes through the emulator, the painted rows and the
# copied screen text, with its seeds in fuzz/corpus/terminal_paint.
ostrel_fuzzer(client_ui_terminal_paint
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/terminal_paint_fuzz.cpp
  DEPS ostrel::client_ui
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus/terminal_paint")
