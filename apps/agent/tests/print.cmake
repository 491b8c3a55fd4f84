# Remote printing on the supporter's side: the power and print state, the
# version 1 copy pump and its job against a real version 1 store, and the
# local print step on a cupsd of the test's own with a cups-pdf queue.
ostrel_test(agent_print
  SOURCES tests/power_print_state_test.cpp tests/print_copy_test.cpp
  DEPS ostrel_agent TIMEOUT 240)
