ostrel_benchmark(session_extras_terminal_feed
  SOURCES bench/terminal_feed_bench.cpp
  DEPS ostrel::session-extras)
ostrel_benchmark(session_extras_tunnel
  SOURCES bench/tunnel_bench.cpp
  DEPS ostrel::session-extras)
