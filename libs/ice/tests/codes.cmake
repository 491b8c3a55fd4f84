ostrel_test(ice_codes
  SOURCES tests/ice_code_test.cpp
  DEPS ostrel::ice)
