# Safe-mode boot and system restart: the boot-entry stand-in and the
# registry states in a system root of the test's own, the restart against
# python3-dbusmock's logind on a private system bus, and the host's power
# request through the request server with this build's privileges.
ostrel_test(windows_native_power
  SOURCES tests/safe_mode_test.cpp tests/system_restart_test.cpp tests/host_power_test.cpp
  DEPS ostrel::windows-native)
