# The socket on real loopback UDP, with a scripted relay client and a
# scripted STUN server.
ostrel_test(ice_socket
  SOURCES tests/ice_socket_test.cpp
  DEPS ostrel::ice)
