# The device calls of the host side: signaling context, network scope, ICE
# and name rules (pure), the whole road against the local support service,
# and a real coturn accepting the service's TURN credentials.
ostrel_test(device_client_road
  SOURCES tests/device_road_test.cpp
  DEPS ostrel::device-client ostrel::signaling)
ostrel_test(device_client_coturn
  SOURCES tests/coturn_test.cpp
  DEPS ostrel::device-client ostrel::signaling OpenSSL::Crypto)
ostrel_test(device_client_parts
  SOURCES tests/device_parts_test.cpp
  DEPS ostrel::device-client)
ostrel_test(device_client_replies
  SOURCES tests/device_replies_test.cpp
  DEPS ostrel::device-client)
