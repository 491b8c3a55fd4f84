# A files-only session in the real desktop programs, on two private desktops
# meeting through the local support service on 127.0.0.1:8443 (a network
# namespace of the run's own, else a lock): the sidebar card's "Pencereyi öne
# getir" opens the session's transfer window, and a file dropped there shows
# in the list of the host's folder without "Yenile".
ostrel_test(agent_files_only_pair
  SOURCES tests/files_only_pair_test.cpp tests/desktop_pair.cpp
    tests/product_session/session_run.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_files_only_pair)
  add_dependencies(test_agent_files_only_pair ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_files_only_pair PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
