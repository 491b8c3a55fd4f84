# Real shells run as the test user in forked children.
ostrel_test(session_extras_shell
  SOURCES tests/shell_test.cpp
  DEPS ostrel::session-extras
  TIMEOUT 120)
if(TARGET test_session_extras_shell)
  target_include_directories(test_session_extras_shell PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endif()
