# The power manager against python3-dbusmock's logind on a private system bus.
ostrel_test(platform_power_manager
  SOURCES tests/power_manager_test.cpp
  DEPS ostrel::platform)
