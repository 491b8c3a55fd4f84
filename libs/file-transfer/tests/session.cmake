# The version 2 session: two sessions back to back in memory on a manual
# clock (trees of 600 files and a 40 MiB file both ways in CI, 10,000 files
# and a sparse file over 1 GiB with OSTREL_XFER_PAIR_FULL=1, the pause,
# resume, cancel and restart scenarios), two sessions over a real peer
# connection on loopback (48 MiB and small files at once; 1 GiB with the
# same variable), the session's rules against a scripted peer, the receiving
# and reading workers on their own.
ostrel_test(file_transfer_session_pair
  SOURCES tests/session_pair_test.cpp tests/real_peer_test.cpp tests/session_harness.cpp
          tests/test_files.cpp
  DEPS ostrel::file-transfer ostrel::webrtc-transport
  TIMEOUT 900)
ostrel_test(file_transfer_workers
  SOURCES tests/workers_test.cpp tests/worker_thread_test.cpp tests/session_harness.cpp
          tests/test_files.cpp
  DEPS ostrel::file-transfer)
ostrel_test(file_transfer_session
  SOURCES tests/session_test.cpp tests/session_harness.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer ostrel::testing_allocations)
# Whatever a peer could send, into a session: it never crashes and every
# frame it answers with parses on the other side.
ostrel_fuzzer(xfer_session
  SOURCES fuzz/session_fuzz.cpp
  DEPS ostrel::file-transfer
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/session")
