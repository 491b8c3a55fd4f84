# The favourites and the account's labels in the running desktop programs
# against the local support service on 127.0.0.1:8443: a connect by a
# favourite's code named and its ticket claimed, the journal's "Giriş yap"
# and "Yenile", the favourite carried into the account's book and the
# remote screen titled by the account's alias and company.
ostrel_test(agent_favourites_program
  SOURCES tests/favourites_program_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 300)
if(TARGET test_agent_favourites_program)
  add_dependencies(test_agent_favourites_program ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_favourites_program PROPERTIES RESOURCE_LOCK
                         ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
