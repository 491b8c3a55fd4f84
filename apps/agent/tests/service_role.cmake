# The service role: the host supervision on a virtual clock against a
# scripted machine, and the real `--service` as root in a system root of its
# own with Xvfb as the seat's display and a notify socket of the test's own.
ostrel_test(agent_service_role
  SOURCES tests/service_supervisor_test.cpp tests/service_role_test.cpp
  DEPS ostrel_agent ostrel::testing ostrel::windows-native
  TIMEOUT 240)
if(TARGET test_agent_service_role)
  target_include_directories(test_agent_service_role PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_service_role ostrel)
endif()
