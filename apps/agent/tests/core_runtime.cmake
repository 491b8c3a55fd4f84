# The agent runtime: start-up, the loop, the commands and consent on a
# virtual clock, and against the local support service over TLS; the shared
# state under concurrent writers.
ostrel_test(agent_core
  SOURCES tests/core_runtime_test.cpp
  DEPS ostrel_agent)
