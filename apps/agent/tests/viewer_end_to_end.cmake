# The whole session, all real: the local support service over TLS, the
# host's `stream-network` (the real executable and its capture helper) on
# Xvfb, and `remote-view` as the supporter decoding its pictures.
ostrel_test(agent_viewer_end_to_end
  SOURCES tests/viewer_end_to_end_test.cpp
  DEPS ostrel_agent
  TIMEOUT 240)
if(TARGET test_agent_viewer_end_to_end)
  add_dependencies(test_agent_viewer_end_to_end ostrel)
endif()
# The whole session's timings on loopback: connect request to the first
# picture, and glass to glass at 1920 × 1080 (run by hand, release build).
ostrel_benchmark(agent_viewer_session
  SOURCES tests/viewer_session_bench.cpp
  DEPS ostrel_agent ostrel::testing)
if(TARGET bench_agent_viewer_session)
  add_dependencies(bench_agent_viewer_session ostrel)
endif()
