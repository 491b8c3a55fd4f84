# The supporter side's worker: the browser sign-in's loopback side, and the
# worker against the local support service over TLS on a virtual clock
# (account, device book, labels, connect requests, session limit and stop,
# wake requests, invitations), with the browser sign-in end to end through
# headless Chromium.
ostrel_test(agent_supporter
  SOURCES tests/supporter_sign_in_test.cpp tests/supporter_worker_test.cpp
          tests/supporter_browser_test.cpp tests/supporter_connect_test.cpp
  DEPS ostrel_agent
  TIMEOUT 300)
if(TARGET test_agent_supporter)
  # The connect test runs the host's real executable.
  add_dependencies(test_agent_supporter ostrel)
endif()
# The callback's parser reads what any local process sends to the listener
# (by hand: build/<dir>/apps/agent/fuzz_agent_sign_in_callback apps/agent/fuzz/sign_in_callback/corpus).
ostrel_fuzzer(agent_sign_in_callback
  SOURCES fuzz/sign_in_callback/sign_in_callback_fuzz.cpp
  DEPS ostrel_agent
  CORPUS fuzz/sign_in_callback/corpus)
