# Retried removals, the sweep of the version 1 staging folders (ages set
# with utimensat), the slot folders of incoming files with their state, and
# a writer killed with SIGKILL in the middle of checkpoints.
ostrel_test(file_transfer_staging
  SOURCES tests/staging_test.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)
