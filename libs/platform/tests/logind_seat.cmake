# The console seat taken from python3-dbusmock's logind on a private system
# bus and written into the seat record.
ostrel_test(platform_logind_seat
  SOURCES tests/logind_seat_test.cpp
  DEPS ostrel::platform)
