# The entry and the command-line dispatcher: the rows on recording handlers,
# and the real executable spawned for every row (with and without a display).
ostrel_test(agent_dispatcher
  SOURCES tests/dispatcher_test.cpp tests/user_main_test.cpp
  DEPS ostrel_agent)
ostrel_test(agent_executable
  SOURCES tests/executable_test.cpp
  DEPS ostrel_agent)
if(TARGET test_agent_executable)
  add_dependencies(test_agent_executable ostrel)
endif()
