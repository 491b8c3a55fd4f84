# Service control and installation against the stand-in for systemd on a
# private system bus (python3-dbus), as root in a temporary system root.
ostrel_test(windows_native_service_control
  SOURCES tests/service_control_test.cpp
  DEPS ostrel::windows-native
  TIMEOUT 240)
