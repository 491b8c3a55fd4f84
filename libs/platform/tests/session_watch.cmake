# The sign-out watch against a small session manager of its own.
ostrel_test(platform_session_watch
  SOURCES tests/session_watch_test.cpp
  DEPS ostrel::platform ostrel::dep::xsm)
