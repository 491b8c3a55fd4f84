# The session tools between the host's and the supporter's desktop programs
# meeting through the local support service (the fixture of the product end
# to end): a port forward opened from the supporter's tools window, allowed
# and closed in the host's main window.
ostrel_test(agent_tools_end_to_end
  SOURCES tests/tools_end_to_end_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_tools_end_to_end)
  add_dependencies(test_agent_tools_end_to_end ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_tools_end_to_end PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
