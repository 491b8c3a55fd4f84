# The wiring of one library's process-wide services into another's hooks.
ostrel_test(agent_process_services
  SOURCES tests/process_services_test.cpp
  DEPS ostrel_agent)
