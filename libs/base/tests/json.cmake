# Strict JSON reader and exact writer: the reading rules (tables of strict
# cases), the record tables, the writer's escaping and byte-exact output,
# and the fuzz target that reads arbitrary input and checks the round trip.
ostrel_test(base_json
  SOURCES tests/json_read_test.cpp tests/json_table_test.cpp tests/json_write_test.cpp
  DEPS ostrel::base)
ostrel_fuzzer(json
  SOURCES fuzz/json/json_fuzz.cpp
  DEPS ostrel::base
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/json/corpus")
ostrel_benchmark(json
  SOURCES tests/json_benchmark.cpp
  DEPS ostrel::base)
