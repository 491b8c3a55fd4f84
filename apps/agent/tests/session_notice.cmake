# The recording notice on the host's screen in the real desktop programs, on
# two private desktops meeting through the local support service on
# 127.0.0.1:8443 (a network namespace of the run's own, else a lock): the
# supporter records, the host's main window is minimised, unmapped and
# covered in turn, and the recording stops once nothing shows the notice.
ostrel_test(agent_session_notice
  SOURCES tests/session_notice_test.cpp tests/desktop_pair.cpp
    tests/product_session/session_run.cpp tests/product_session/connect_steps.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_session_notice)
  add_dependencies(test_agent_session_notice ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_session_notice PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
