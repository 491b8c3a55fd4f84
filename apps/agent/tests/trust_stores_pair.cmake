# The trust stores in the real desktop programs, on two private desktops
# meeting through the local support service on 127.0.0.1:8443: a damaged
# known-devices store on the host, a changed key accepted slowly, and the
# supporter's known devices with the saved computer's block and unblock.
ostrel_test(agent_trust_stores_pair
  SOURCES tests/trust_stores_pair_test.cpp tests/desktop_pair.cpp
    tests/product_session/session_run.cpp tests/product_session/connect_steps.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 900)
if(TARGET test_agent_trust_stores_pair)
  add_dependencies(test_agent_trust_stores_pair ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_trust_stores_pair PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
