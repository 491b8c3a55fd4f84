ostrel_fuzzer(terminal_screen SOURCES fuzz/terminal_fuzz.cpp DEPS ostrel::session-extras
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/terminal)
ostrel_fuzzer(extras_message SOURCES fuzz/message_fuzz.cpp DEPS ostrel::session-extras
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/message)
ostrel_fuzzer(extras_handlers SOURCES fuzz/handlers_fuzz.cpp DEPS ostrel::session-extras
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/handlers)
