# The privileged host end to end: the real executable's `--system-host` as
# root in a system root of its own, clients as the seat's user (this test
# program started again in its client role), Xvfb, and the host-link test
# commands. The program's way past a squatter is bounded by a second less
# the time it and the host waited for a processor (their schedstat), and the
# host gives its verdict on a newcomer within its admission limit, so the
# test holds with its processes niced on one processor beside busy loops.
ostrel_test(agent_system_host
  SOURCES tests/system_host_test.cpp
  DEPS ostrel::windows-native ostrel::capture-ipc ostrel::dep::x11
  TIMEOUT 240)
if(TARGET test_agent_system_host)
  target_include_directories(test_agent_system_host PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_system_host ostrel)
endif()
