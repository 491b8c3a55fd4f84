# Reading the first bytes of a body, against the local support service.
ostrel_test(base_http_prefix
  SOURCES tests/http_prefix_test.cpp
  DEPS ostrel::base ostrel::testing
  TIMEOUT 120)
