# The HTTP client, against the local support service over real TLS.
ostrel_test(base_http
  SOURCES tests/http_client_test.cpp
  DEPS ostrel::base CURL::libcurl
  TIMEOUT 120)
ostrel_test(base_http_threads
  SOURCES tests/http_threads_test.cpp
  DEPS ostrel::base
  TIMEOUT 120)

# The local support service's own tests (core, control interface, routes).
if(OSTREL_TESTS)
  add_test(NAME support_service_py
           COMMAND /usr/bin/python3 -m unittest discover -s "${CMAKE_SOURCE_DIR}/tools/support-service/tests")
  set_tests_properties(support_service_py PROPERTIES TIMEOUT 120
                       ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()

ostrel_benchmark(base_http SOURCES tests/http_bench.cpp DEPS ostrel::base ostrel::testing)
