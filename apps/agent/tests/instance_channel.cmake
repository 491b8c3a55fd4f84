# One desktop program per user: the lock file and the show socket between
# real processes (the test binary started again as the running instance,
# silent or answering, stopped with SIGSTOP or killed), the injected wait,
# and the not-responding box under Xvfb.
ostrel_test(agent_instance_channel
  SOURCES tests/instance_channel_test.cpp
  DEPS ostrel_agent ostrel::dep::x11
  TIMEOUT 120)
