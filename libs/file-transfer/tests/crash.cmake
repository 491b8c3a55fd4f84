# Crash safety: the receiving session in a process of its own, killed with
# SIGKILL at 200 seeded points and started again; the file is complete and
# byte-identical every time, resumed from the last checkpoint. The full
# 256 MiB case runs with OSTREL_XFER_CRASH_FULL=1.
if(OSTREL_TESTS)
  add_executable(xfer_crash_receiver tests/crash_receiver_main.cpp tests/pipe_channels.cpp)
  target_link_libraries(xfer_crash_receiver PRIVATE ostrel::file-transfer)
  ostrel_target_defaults(xfer_crash_receiver)
  ostrel_test(file_transfer_crash
    SOURCES tests/crash_test.cpp tests/pipe_channels.cpp tests/session_harness.cpp
            tests/test_files.cpp
    DEPS ostrel::file-transfer
    TIMEOUT 900)
  add_dependencies(test_file_transfer_crash xfer_crash_receiver)
endif()
