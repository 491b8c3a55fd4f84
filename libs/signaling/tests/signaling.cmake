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
# Fuzz targets of the envelope, lease and exchange readers (for a longer run:
# tools/fuzz --seconds 600 signal_envelope lease_token signaling_exchange).
ostrel_fuzzer(signal_envelope
  SOURCES fuzz/envelope/envelope_fuzz.cpp
  DEPS ostrel::signaling
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/envelope/corpus")
ostrel_fuzzer(lease_token
  SOURCES fuzz/lease/lease_fuzz.cpp
  DEPS ostrel::signaling
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/lease/corpus")
ostrel_fuzzer(signaling_exchange
  SOURCES fuzz/exchange/exchange_fuzz.cpp
  DEPS ostrel::signaling
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/exchange/corpus")
ostrel_test(signaling_lease_slot
  SOURCES tests/lease_slot_test.cpp
  DEPS ostrel::signaling)
# Cost of the envelope and lease checks (run by hand in a Release build).
ostrel_benchmark(signaling_verify
  SOURCES bench/verify_bench.cpp
  DEPS ostrel::signaling)
