# The agent runtime: start-up, the loop, the commands and consent on a
# virtual clock, and against the local support service over TLS; the shared
# state under concurrent writers.
ostrel_test(agent_core
  SOURCES tests/core_runtime_test.cpp
  DEPS ostrel_agent)
# The runtime end to end: the real session worker on Xvfb with the local
# support service, approving ostrel remote-view from a stored grant.
ostrel_test(agent_core_end_to_end
  SOURCES tests/core_end_to_end_test.cpp
  DEPS ostrel_agent)
