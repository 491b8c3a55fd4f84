ostrel_test(platform_network_adapters
  SOURCES tests/network_adapters_test.cpp
  DEPS ostrel::platform)
