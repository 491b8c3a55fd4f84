# The received-files index and the outgoing queue documents: expiry, limits,
# what is written and when, and reads that fail for a passing reason
# (EMFILE, a refused access), which fail the update and lose nothing.
ostrel_test(file_transfer_index
  SOURCES tests/index_test.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)
