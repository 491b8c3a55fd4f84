# Desktop notifications on a private session bus (dbus-daemon started by the
# test) with a stand-in notification service; without a bus or a service
# nothing is shown.
ostrel_test(platform_desktop_notifications
  SOURCES tests/desktop_notifications_test.cpp
  DEPS ostrel::platform ostrel::dep::dbus)
