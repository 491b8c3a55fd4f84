ostrel_test(local_stores_prefs
  SOURCES tests/prefs_test.cpp
  DEPS ostrel::local-stores)
