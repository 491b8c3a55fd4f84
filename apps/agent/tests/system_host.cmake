# The privileged host end to end: the real executable's `--system-host` as
# root in a system root of its own, clients as the seat's user (this test
# program started again in its client role), Xvfb, and the host-link test
# commands. Its bounds are the host's own in wall time (a squatter displaced
# within a second, a client's connect time-out): it passed 31 loaded runs
# (load 17 to 58), but with its processes niced on one processor beside two
# busy loops the newcomer got through after 2.1 s and a client's connect
# timed out, so it races under load.
ostrel_test(agent_system_host
  SOURCES tests/system_host_test.cpp
  DEPS ostrel::windows-native ostrel::capture-ipc ostrel::dep::x11
  TIMEOUT 240
  LABELS racy_under_load)
if(TARGET test_agent_system_host)
  target_include_directories(test_agent_system_host PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_system_host ostrel)
endif()
