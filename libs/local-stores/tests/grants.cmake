ostrel_test(local_stores_grants
  SOURCES tests/grants_test.cpp
  DEPS ostrel::local-stores)
