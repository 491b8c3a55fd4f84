# The installed host link's secure-desktop part on its own: a host served in
# the test over a socket pair hands over the real executable started as the
# capture helper on the seat's secure desktop (Xvfb), as root.
ostrel_test(agent_secure_host_link
  SOURCES tests/secure_host_link_test.cpp
  DEPS ostrel_agent ostrel::testing ostrel::windows-native
  TIMEOUT 120)
if(TARGET test_agent_secure_host_link)
  target_include_directories(test_agent_secure_host_link PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_secure_host_link ostrel)
endif()
