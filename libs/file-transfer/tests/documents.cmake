# The engine's documents: written forms, the strict reading rules of the
# per-transfer state, the received-files index and the outgoing queue, the
# state's consistency rules, and the fuzz targets of the three readers.
ostrel_test(file_transfer_documents
  SOURCES tests/documents_test.cpp
  DEPS ostrel::file-transfer)
foreach(target IN ITEMS state_document received_document send_queue_document)
  ostrel_fuzzer(xfer_${target}
    SOURCES fuzz/${target}_fuzz.cpp
    DEPS ostrel::file-transfer
    CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target}")
endforeach()
