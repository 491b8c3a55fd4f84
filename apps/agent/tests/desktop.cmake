# The desktop program: its GUI backend over the real shared objects (the
# remote-input guard as a table over every action kind, the routing), and
# the real executable on a private desktop (Xvfb, openbox, a session bus of
# the test's own): the main window, one instance, the tray, the stop.
ostrel_test(agent_desktop_backend
  SOURCES tests/desktop_backend_test.cpp
  DEPS ostrel_agent)
# The GUI opens windows and the test starts the program many times: no leak
# checks in the children (the OpenGL driver keeps allocations of its own).
ostrel_test(agent_desktop_program
  SOURCES tests/desktop_program_test.cpp
  DEPS ostrel_agent
  TIMEOUT 600)
if(TARGET test_agent_desktop_program)
  add_dependencies(test_agent_desktop_program ostrel)
endif()
