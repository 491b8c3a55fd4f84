# The service manager against the stand-in for systemd on a private system
# bus (python3-dbus), the unit file text, and the elevation routes with fake
# pkexec and sudo programs.
ostrel_test(platform_service_manager
  SOURCES tests/service_manager_test.cpp
  DEPS ostrel::platform
  TIMEOUT 240)
