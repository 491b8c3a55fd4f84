# Placing verified files (numbered names up to 999, never over an existing
# file, also on a FAT image through fusefat, which has no hard links), the
# search for an earlier copy, the recovery scan and the sweep of the staging
# folder with ages set by utimensat.
ostrel_test(file_transfer_completion
  SOURCES tests/completion_test.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)
