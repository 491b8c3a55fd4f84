# The version 2 session: two sessions back to back in memory on a manual
# clock (trees of 10,000 files and a sparse file over 1 GiB both ways, the
# pause, resume, cancel and restart scenarios), the session's rules against
# a scripted peer, the receiving and reading workers on their own.
ostrel_test(file_transfer_session_pair
  SOURCES tests/session_pair_test.cpp tests/session_harness.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer
  TIMEOUT 600)
ostrel_test(file_transfer_workers
  SOURCES tests/workers_test.cpp tests/session_harness.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)
ostrel_test(file_transfer_session
  SOURCES tests/session_test.cpp tests/session_harness.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)
