# The desktop program: its GUI backend over the real shared objects (the
# remote-input guard as a table over every action kind, the routing), and
# the real executable on a private desktop (Xvfb, openbox, a session bus of
# the test's own): the main window, one instance, the tray, the stop.
ostrel_test(agent_desktop_backend
  SOURCES tests/desktop_backend_test.cpp
  DEPS ostrel_agent)
