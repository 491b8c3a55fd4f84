# The system theme probe against a stand-in settings portal
# (tests/fake_settings_portal.py, python3-dbus) on a private session bus;
# the poller's rounds with its sleep injected, and the process-wide start.
ostrel_test(platform_system_theme
  SOURCES tests/system_theme_test.cpp
  DEPS ostrel::platform
  TIMEOUT 120)
