ostrel_test(local_stores_favorites
  SOURCES tests/favorites_test.cpp
  DEPS ostrel::local-stores)
