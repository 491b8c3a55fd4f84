# Data-channel throughput between two real peers, directly and through a
# real coturn over UDP, TCP and TLS (run by hand from a Release build).
ostrel_benchmark(ice_relay
  SOURCES bench/relay_bench.cpp
  DEPS ostrel::ice ostrel::webrtc-transport ostrel::signaling ostrel::testing
       OpenSSL::SSL OpenSSL::Crypto)
