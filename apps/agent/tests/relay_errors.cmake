# The relay selection's and the operator files' errors as boxed errors.
ostrel_test(agent_relay_errors
  SOURCES tests/relay_errors_test.cpp
  DEPS ostrel_agent)
