# The host session: the lease and clock guard on a virtual clock; the
# session's ties to the desktop program's state (key check, extras record).
ostrel_test(agent_host_lease
  SOURCES tests/lease_guard_test.cpp tests/desktop_session_link_test.cpp
  DEPS ostrel_agent)
# Offer intake against the local support service over TLS.
ostrel_test(agent_offer_intake
  SOURCES tests/offer_intake_test.cpp
  DEPS ostrel_agent)
# The device tools (keygen, enroll, poll, approve, watch) against the local
# support service; keygen and enroll run in the real executable.
ostrel_test(agent_device_tools
  SOURCES tests/device_tools_test.cpp
  DEPS ostrel_agent)
if(TARGET test_agent_device_tools)
  add_dependencies(test_agent_device_tools ostrel)
endif()
# Held keys and the input engine on a recording local input.
ostrel_test(agent_input_engine
  SOURCES tests/held_keys_test.cpp tests/input_engine_test.cpp
  DEPS ostrel_agent)
# Input injection under Xvfb, directly and through the input engine.
ostrel_test(agent_input_injection
  SOURCES tests/input_injection_test.cpp
  DEPS ostrel_agent ostrel::dep::x11)
# Input event received -> injected into the X server, with the lease check.
ostrel_benchmark(agent_input_engine
  SOURCES tests/input_engine_bench.cpp
  DEPS ostrel_agent ostrel::testing ostrel::dep::x11)
# The real host's peer thread idle, with the handlers of a host session.
ostrel_benchmark(agent_idle_host
  SOURCES tests/idle_host_bench.cpp
  DEPS ostrel_agent ostrel::testing)
# The local capture check with the real helper under Xvfb.
ostrel_test(agent_capture_guard
  SOURCES tests/capture_guard_test.cpp
  DEPS ostrel_agent)
if(TARGET test_agent_capture_guard)
  add_dependencies(test_agent_capture_guard ostrel)
endif()
