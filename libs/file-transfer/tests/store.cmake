# The version 1 file store over a real root (links, a growing file, a
# lapsing permission, budgets, the idle time-out, listings of 32, 33 and
# 4097 entries) and the files link (limits, back-pressure, final codes, the
# 1.5 s close).
ostrel_test(file_transfer_store
  SOURCES tests/store_test.cpp tests/session_harness.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)
# Whatever a viewer could send on the file channel, into the store over a
# real root: every answer parses and nothing lands outside the root.
ostrel_fuzzer(xfer_store
  SOURCES fuzz/store_fuzz.cpp
  DEPS ostrel::file-transfer
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/store")
