ostrel_test(session_extras_state
  SOURCES tests/state_test.cpp
  DEPS ostrel::session-extras)
