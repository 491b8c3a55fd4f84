ostrel_test(local_stores_isolation
  SOURCES tests/isolation_test.cpp
  DEPS ostrel::local-stores)
