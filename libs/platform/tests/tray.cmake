# The tray against a stand-in StatusNotifierWatcher and host
# (tests/fake_tray_host.py, python3-dbus) on a private session bus.
ostrel_test(platform_tray
  SOURCES tests/tray_test.cpp
  DEPS ostrel::platform
  TIMEOUT 120)
