ostrel_test(session_extras_terminal
  SOURCES tests/terminal_screen_test.cpp
  DEPS ostrel::session-extras)
