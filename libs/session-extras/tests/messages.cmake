ostrel_test(session_extras_messages
  SOURCES tests/message_test.cpp
  DEPS ostrel::session-extras)
