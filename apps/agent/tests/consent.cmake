# The consent layer: the remote-input guard against every control the
# program draws (the real main window over the recording fake backend,
# headless).
ostrel_test(agent_remote_input_controls
  SOURCES tests/remote_input_controls_test.cpp
  DEPS ostrel_agent ostrel::client_ui
  TIMEOUT 300)
# The lease of exactly the chosen rights: two desktop programs meeting
# through the local support service (the product end to end's fixture); the
# host's person switches the files off in the request card and accepts, and
# the service's approval and signed lease carry no file right.
ostrel_test(agent_consent_lease
  SOURCES tests/consent_lease_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_consent_lease)
  add_dependencies(test_agent_consent_lease ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_consent_lease PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
