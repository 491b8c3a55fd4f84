# The remote-screen window in a real session: the host's `stream-network` on
# an Xvfb display, the supporter's session thread and the desktop program's
# windows on a private desktop in this process. No leak checks (the OpenGL
# driver is unloaded at exit with allocations of its own).
ostrel_test(agent_remote_screen_session
  SOURCES tests/remote_screen_session_test.cpp
  DEPS ostrel_agent ostrel::client_ui ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 300)
if(TARGET test_agent_remote_screen_session)
  add_dependencies(test_agent_remote_screen_session ostrel)
  set_property(TEST agent_remote_screen_session APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
