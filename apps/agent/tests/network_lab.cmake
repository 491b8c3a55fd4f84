# Whole sessions on the network lab (namespaces, needs root): blackouts of
# the host's link within and past the limits, the relay fall-back when
# UDP, or all but TCP 443, is blocked, and the video under loss and under
# a bottleneck. One executable run as five tests (each well under two
# minutes; each test makes labs of its own, so they may run side by side).
ostrel_test(agent_network_lab
  SOURCES tests/network_lab_test.cpp
  DEPS ostrel_agent
  TIMEOUT 180
  LABELS netlab)
if(TARGET test_agent_network_lab)
  add_dependencies(test_agent_network_lab ostrel)
  set_property(TEST agent_network_lab APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=Outages/*")
  foreach(part IN ITEMS "past_limits=NetworkLab.*" "relay_fallback=Blocked/*"
                      "media_loss=NetworkLabLossy.*" "media_bottleneck=NetworkLabBottleneck.*")
    string(REPLACE "=" ";" part "${part}")
    list(GET part 0 suffix)
    list(GET part 1 filter)
    add_test(NAME agent_network_lab_${suffix} COMMAND test_agent_network_lab)
    set_tests_properties(agent_network_lab_${suffix} PROPERTIES TIMEOUT 180 LABELS netlab
      ENVIRONMENT "OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};OSTREL_BINARY_DIR=${CMAKE_BINARY_DIR};GTEST_FILTER=${filter}")
  endforeach()
endif()
