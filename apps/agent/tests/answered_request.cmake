# The pending-request list while a host session runs.
ostrel_test(agent_answered_request SOURCES tests/answered_request_test.cpp DEPS ostrel_agent)
