ostrel_test(platform_data_protection
  SOURCES tests/data_protection_test.cpp
  DEPS ostrel::platform)
