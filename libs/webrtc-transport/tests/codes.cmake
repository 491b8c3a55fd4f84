ostrel_test(webrtc_transport_codes
  SOURCES tests/peer_code_test.cpp
  DEPS ostrel::webrtc-transport)
