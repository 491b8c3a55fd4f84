ostrel_test(session_extras_print_names
  SOURCES tests/print_names_test.cpp
  DEPS ostrel::session-extras)
