# The host's column in the real desktop program, on two private desktops
# meeting through the local support service on 127.0.0.1:8443: the
# permission banner, the request card (its restart right unavailable
# without the privileged host, its answers on screen) and the session
# banner, answered with XTest.
ostrel_test(agent_host_column
  SOURCES tests/host_column_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_host_column)
  add_dependencies(test_agent_host_column ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_host_column PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
