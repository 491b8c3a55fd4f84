# Controller client: the strict reading of every reply document and the
# error texts (no service), then the statuses over the wire and the two
# scenario roads against the local support service.
ostrel_test(controller_client_documents
  SOURCES tests/documents_test.cpp tests/errors_test.cpp
  DEPS ostrel::controller-client)
ostrel_test(controller_client_statuses
  SOURCES tests/statuses_test.cpp
  DEPS ostrel::controller-client)
ostrel_test(controller_client_roads
  SOURCES tests/roads_test.cpp
  DEPS ostrel::controller-client)
ostrel_fuzzer(controller_replies
  SOURCES fuzz/replies_fuzz.cpp
  DEPS ostrel::controller-client
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus")
