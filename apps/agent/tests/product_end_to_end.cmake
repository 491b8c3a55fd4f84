# The product end to end: the host's and the supporter's desktop programs on
# two private desktops (Xvfb, openbox, a session bus each) meeting through the
# local support service on 127.0.0.1:8443, driven through their windows. The
# port is the default build's origin: each run takes a network namespace of
# its own when it can, else a lock on the port.
ostrel_test(agent_product_end_to_end
  SOURCES tests/product_end_to_end_test.cpp tests/desktop_pair.cpp
    tests/product_session/session_run.cpp tests/product_session/connect_steps.cpp
    tests/product_session/input_steps.cpp tests/product_session/files_chat_steps.cpp
    tests/product_session/tools_steps.cpp tests/product_session/sound_steps.cpp
    tests/product_session/print_steps.cpp tests/product_session/restart_steps.cpp
    tests/product_session/restart_env.cpp
    tests/product_session/end_steps.cpp tests/product_session/unattended_steps.cpp
    tests/product_session/prerequisites.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 1500)
if(TARGET test_agent_product_end_to_end)
  add_dependencies(test_agent_product_end_to_end ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_product_end_to_end PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()

# The session's prerequisites table against the package lists tools/run
# installs, and its check.
ostrel_test(agent_session_prerequisites
  SOURCES tests/session_prerequisites_test.cpp tests/product_session/prerequisites.cpp)
