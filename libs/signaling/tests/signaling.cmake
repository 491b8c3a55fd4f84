# The signaling library's own tests (pure: no service, no files beyond a temp dir).
ostrel_test(signaling_envelope
  SOURCES tests/envelope_test.cpp
  DEPS ostrel::signaling)
ostrel_test(signaling_lease
  SOURCES tests/lease_test.cpp
  DEPS ostrel::signaling)
