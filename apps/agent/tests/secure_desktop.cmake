# The secure-desktop commands end to end: the real executable's
# `--test-secure-desktop`, `--secure-probe`, `--test-signal-sas` and
# `--secure-ipc-h264` as root in a system root of their own, with the user's
# and a root-only secure Xvfb, the service's and the sign-in screen's parts
# played by the test; the privileged host's input on the followed desktop.
ostrel_test(agent_secure_desktop
  SOURCES tests/secure_desktop_test.cpp
  DEPS ostrel_agent ostrel::windows-native ostrel::capture-ipc ostrel::media-policy ostrel::dep::x11
  TIMEOUT 240)
if(TARGET test_agent_secure_desktop)
  target_include_directories(test_agent_secure_desktop PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_secure_desktop ostrel)
endif()
