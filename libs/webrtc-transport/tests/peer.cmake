# The peer on the scripted stack and a virtual clock (each peer has a real
# loopback UDP socket), and the pure pieces: description checks, feature
# lines, health messages.
ostrel_test(webrtc_transport_pieces
  SOURCES tests/description_checks_test.cpp tests/feature_attributes_test.cpp
          tests/health_test.cpp
  DEPS ostrel::webrtc-transport)
ostrel_test(webrtc_transport_peer
  SOURCES tests/offer_answer_test.cpp tests/events_test.cpp tests/liveness_io_test.cpp
  DEPS ostrel::webrtc-transport)
