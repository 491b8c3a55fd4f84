# The relay client against a real coturn on loopback (started by the test,
# with certificates of a CA the test makes).
ostrel_test(ice_relay_coturn
  SOURCES tests/relay_coturn_test.cpp
  DEPS ostrel::ice OpenSSL::SSL OpenSSL::Crypto
  TIMEOUT 120)
# Two real peers through coturn with the ICE configuration of the local
# support service: every transport, the path kinds, data and video through
# the relay, the fallback from a blocked UDP port, an expired certificate.
ostrel_test(ice_relay_peers
  SOURCES tests/relay_peers_test.cpp
  DEPS ostrel::ice ostrel::webrtc-transport ostrel::signaling ostrel::testing_openh264
       OpenSSL::SSL OpenSSL::Crypto
  TIMEOUT 120)
# The relay socket on loopback sockets and the relay client on a scripted
# TURN server over TCP.
ostrel_test(ice_relay_socket
  SOURCES tests/relay_socket_test.cpp
  DEPS ostrel::ice OpenSSL::SSL OpenSSL::Crypto)
# Trust roots, the operator's files and the relay selection (no network).
ostrel_test(ice_relay_rules
  SOURCES tests/trust_and_config_test.cpp tests/relay_selection_test.cpp
  DEPS ostrel::ice OpenSSL::SSL OpenSSL::Crypto)
