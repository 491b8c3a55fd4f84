# The host service's installation from the desktop program: the request and
# its "service-install" worker with a stand-in elevation, the start and
# update nudges on a virtual clock, and end to end as root the real
# `--install-service`, `--test-service-update` and `--uninstall-service`
# against the stand-in for systemd on a private system bus, the installed
# `--service` keeping a host in the seat's session (Xvfb).
ostrel_test(agent_service_install
  SOURCES tests/service_install_test.cpp tests/service_install_end_to_end_test.cpp
  DEPS ostrel_agent ostrel::testing ostrel::windows-native
  TIMEOUT 240)
if(TARGET test_agent_service_install)
  target_include_directories(test_agent_service_install PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_service_install ostrel)
endif()
