# The consent layer: the remote-input guard against every control the
# program draws (the real main window over the recording fake backend,
# headless).
ostrel_test(agent_remote_input_controls
  SOURCES tests/remote_input_controls_test.cpp
  DEPS ostrel_agent ostrel::client_ui
  TIMEOUT 300)
