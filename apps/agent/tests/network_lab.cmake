# Whole sessions on the network lab (namespaces, needs root): blackouts of
# the host's link and the relay fall-back when UDP, or all but TCP 443, is
# blocked. Heavy whole-process tests: one at a time beside other lab tests.
ostrel_test(agent_network_lab
  SOURCES tests/network_lab_test.cpp
  DEPS ostrel_agent
  TIMEOUT 240
  LABELS netlab)
if(TARGET test_agent_network_lab)
  add_dependencies(test_agent_network_lab ostrel)
  set_tests_properties(agent_network_lab PROPERTIES RESOURCE_LOCK netlab)
endif()
