# The host's request window in the real desktop program, on two private
# desktops meeting through the local support service on 127.0.0.1:8443 (the
# default build's origin: a network namespace of the run's own, else a lock).
ostrel_test(agent_host_request_window
  SOURCES tests/host_request_window_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_host_request_window)
  add_dependencies(test_agent_host_request_window ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_host_request_window PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
