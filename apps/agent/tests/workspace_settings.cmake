# The workspace's settings page in the running desktop program against the
# real agent (a private desktop, a session bus of the test's own).
ostrel_test(agent_workspace_settings
  SOURCES tests/workspace_settings_test.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 300)
if(TARGET test_agent_workspace_settings)
  add_dependencies(test_agent_workspace_settings ostrel)
endif()
