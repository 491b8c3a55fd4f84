# The console seat taken from python3-dbusmock's logind on a private system
# bus and written into the seat record.
ostrel_test(platform_logind_seat
  SOURCES tests/logind_seat_test.cpp
  DEPS ostrel::platform)

# A session id and a leader's environment block as a fuzz target with its
# seeds in fuzz/corpus/logind_seat.
ostrel_fuzzer(platform_logind_seat
  SOURCES fuzz/logind_seat_fuzz.cpp
  DEPS ostrel::platform
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/logind_seat")
