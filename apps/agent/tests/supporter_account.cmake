# The supporter's account through the desktop backend: the real viewer
# worker against the local support service over TLS, driven by the
# commands the account page sends and read back from the backend's view;
# the favourites through the desktop program's real agent link.
ostrel_test(agent_supporter_account
  SOURCES tests/supporter_account_backend_test.cpp tests/supporter_favourites_test.cpp
  DEPS ostrel_agent
  TIMEOUT 120)
# The account page of the running desktop program on a private desktop
# against the local support service on 127.0.0.1:8443 (the default build's
# origin: a network namespace of the run's own, else a lock): the web-panel
# links of the service origin, a wrong password and the second factor.
ostrel_test(agent_supporter_account_program
  SOURCES tests/supporter_account_program_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 300)
if(TARGET test_agent_supporter_account_program)
  add_dependencies(test_agent_supporter_account_program ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_supporter_account_program PROPERTIES RESOURCE_LOCK
                         ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
