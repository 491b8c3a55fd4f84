# The peer's speed goals (run by hand from a Release build without sanitizers).
ostrel_benchmark(webrtc_transport
  SOURCES bench/peer_bench.cpp
  DEPS ostrel::webrtc-transport GTest::gtest)
