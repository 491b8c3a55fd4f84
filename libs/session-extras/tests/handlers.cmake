ostrel_test(session_extras_handlers
  SOURCES tests/handlers_test.cpp
  DEPS ostrel::session-extras)
