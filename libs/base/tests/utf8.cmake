# The UTF-8 sequence decoder.
ostrel_test(base_utf8
  SOURCES tests/utf8_test.cpp
  DEPS ostrel::base)
