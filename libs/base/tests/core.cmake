ostrel_test(base_core
  SOURCES tests/clock_test.cpp tests/guarded_test.cpp tests/thread_test.cpp
  DEPS ostrel::base)
