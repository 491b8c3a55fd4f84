ostrel_test(platform_registry_store
  SOURCES tests/registry_store_test.cpp
  DEPS ostrel::platform)
