ostrel_test(session_extras_tunnels
  SOURCES tests/tunnels_test.cpp
  DEPS ostrel::session-extras
  TIMEOUT 180)
