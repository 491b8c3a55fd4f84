# The peer's speed goals (run by hand from a Release build without sanitizers).
ostrel_benchmark(webrtc_transport
  SOURCES bench/peer_bench.cpp
  DEPS ostrel::webrtc-transport GTest::gtest)
# The host's peer thread: an idle connected thread's CPU share, and one
# round with a 1080p frame on the scripted stack.
ostrel_benchmark(webrtc_transport_host
  SOURCES bench/host_thread_bench.cpp
  DEPS ostrel::webrtc-transport GTest::gtest)
# A 1080p session over a bad link: 5 % loss with a 200 ms round trip, a
# 2 Mbit/s bottleneck; the lossy-link tests' figures over longer runs.
ostrel_benchmark(webrtc_transport_lossy
  SOURCES bench/lossy_link_bench.cpp
  DEPS ostrel::webrtc-transport ostrel::file-protocol ostrel::testing_openh264 ostrel::testing)
