# Chat, the terminal and a tunnel between the two handlers over a real peer
# connection on loopback (the host's handler on the program's peer thread),
# and the tunnel's throughput there beside the bare extras channel's.
ostrel_test(session_extras_real_peer
  SOURCES tests/real_peer_test.cpp
  DEPS ostrel::session-extras ostrel::webrtc-transport
  TIMEOUT 300)
ostrel_benchmark(session_extras_real_peer_tunnel
  SOURCES bench/real_peer_bench.cpp
  DEPS ostrel::session-extras ostrel::webrtc-transport)
