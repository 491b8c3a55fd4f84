# The desktop program's backend: what it hands the host's pages from the
# shared state.
ostrel_test(agent_host_view SOURCES tests/host_view_test.cpp DEPS ostrel_agent)
