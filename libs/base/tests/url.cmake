# URL parser: the table of cases the service clients rely on, the differential
# test against Node's WHATWG URL class (skipped when node is missing) and the
# idempotence fuzz target.
ostrel_test(base_url
  SOURCES tests/url_test.cpp tests/url_differential_test.cpp
  DEPS ostrel::base)
ostrel_fuzzer(url
  SOURCES fuzz/url/url_fuzz.cpp
  DEPS ostrel::base
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url/corpus")
