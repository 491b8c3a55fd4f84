# Capabilities (names, JSON and comma-separated forms, the set rules) and
# the stored form of the device binding.
ostrel_test(local_stores_capability
  SOURCES tests/capability_test.cpp tests/binding_test.cpp
  DEPS ostrel::local-stores)
