# Desktop notifications on a private session bus (dbus-daemon started by the
# test) with a stand-in notification service; without a bus or a service
# nothing is shown.
ostrel_test(platform_desktop_notifications
  SOURCES tests/desktop_notifications_test.cpp
  DEPS ostrel::platform ostrel::dep::dbus)

# The texts of a notification and a message box (the cut and the markup
# escape) as a fuzz target with its seeds in fuzz/corpus/notification_text.
ostrel_fuzzer(platform_notification_text
  SOURCES fuzz/notification_text_fuzz.cpp
  DEPS ostrel::platform
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/notification_text")
