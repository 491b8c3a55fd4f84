# The service host's system facilities: the system root, the seat record,
# the machine registry, session and restricted children, peer images.
ostrel_test(platform_system_seat
  SOURCES tests/system_seat_test.cpp
  DEPS ostrel::platform)
# Keeping a display awake, under Xvfb.
ostrel_test(platform_display_awake
  SOURCES tests/display_awake_test.cpp
  DEPS ostrel::platform ostrel::dep::x11 ostrel::dep::xss)
