ostrel_test(rtc_stack
  SOURCES tests/stack_test.cpp
  DEPS ostrel::rtc)
