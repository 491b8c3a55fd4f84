# The signaling library's own tests (pure: no service, no files beyond a temp dir).
ostrel_test(signaling_envelope
  SOURCES tests/envelope_test.cpp
  DEPS ostrel::signaling)
ostrel_test(signaling_lease
  SOURCES tests/lease_test.cpp
  DEPS ostrel::signaling)
# The service's Python signing code and this library, checked against each other.
ostrel_test(signaling_cross_language
  SOURCES tests/cross_language_test.cpp
  DEPS ostrel::signaling)
