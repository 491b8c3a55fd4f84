# The journal of a files-only session between the host's and the
# supporter's desktop programs (the fixture of the product end to end): a
# file each way, and both files on each side's journal page.
ostrel_test(agent_transfer_journal_pair
  SOURCES tests/transfer_journal_pair_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_transfer_journal_pair)
  add_dependencies(test_agent_transfer_journal_pair ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_transfer_journal_pair PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
