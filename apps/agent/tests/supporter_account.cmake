# The supporter's account through the desktop backend: the real viewer
# worker against the local support service over TLS, driven by the
# commands the account page sends and read back from the backend's view.
ostrel_test(agent_supporter_account
  SOURCES tests/supporter_account_backend_test.cpp
  DEPS ostrel_agent
  TIMEOUT 120)
