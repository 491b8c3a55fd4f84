# The remote terminal between the host's and the supporter's desktop
# programs (the fixture of the product end to end): the shells a Linux host
# offers and names, and a shell refused on a host running as root.
ostrel_test(agent_terminal_shell_pair
  SOURCES tests/terminal_shell_pair_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11 ostrel::pty
  TIMEOUT 600)
if(TARGET test_agent_terminal_shell_pair)
  add_dependencies(test_agent_terminal_shell_pair ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_terminal_shell_pair PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
