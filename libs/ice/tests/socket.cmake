# The socket on real loopback UDP, with a scripted relay client and a
# scripted STUN server.
ostrel_test(ice_socket
  SOURCES tests/ice_socket_test.cpp
  DEPS ostrel::ice)
# The socket's batched sends and coalesced receives on real loopback UDP.
ostrel_test(ice_socket_batch
  SOURCES tests/ice_socket_batch_test.cpp
  DEPS ostrel::ice)
