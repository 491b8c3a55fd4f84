# The supporter's keys and wheel as the host's X server gets them, between
# the two desktop programs of the product end to end (its steps 1 and 2): a
# key held while the actions menu opens, Shift+Insert and Shift+Delete after
# Shift went down in an earlier frame, two quick wheel notches; an X client
# on the host's display records what reaches it.
ostrel_test(agent_remote_input_pair
  SOURCES tests/remote_input_pair_test.cpp tests/desktop_pair.cpp
    tests/product_session/session_run.cpp tests/product_session/connect_steps.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_remote_input_pair)
  add_dependencies(test_agent_remote_input_pair ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_remote_input_pair PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
