# The two digests of the same bytes in one pass (block and whole file),
# against plain SHA-256, on the one-pass path and the plain one.
ostrel_test(file_transfer_hashing
  SOURCES tests/twin_sha256_test.cpp
  DEPS ostrel::file-transfer)
