ostrel_test(local_stores_trust
  SOURCES tests/trust_test.cpp
  DEPS ostrel::local-stores)
