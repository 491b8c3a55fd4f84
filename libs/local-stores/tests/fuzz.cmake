ostrel_fuzzer(local_stores_documents
  SOURCES fuzz/stores/stores_fuzz.cpp
  DEPS ostrel::local-stores
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/stores/corpus")
