# The host link: its frames, the held input, the registry values, the pipe
# and the admission of clients, the program's client against a scripted host
# and the host's request server over a socket pair; the keep-awake worker
# under Xvfb; the secure desktop's hand-over, policy and input desktop.
ostrel_test(windows_native_host_link
  SOURCES tests/host_link_wire_test.cpp tests/host_lease_state_test.cpp
          tests/host_registry_test.cpp tests/host_pipe_test.cpp tests/host_link_test.cpp
          tests/host_request_server_test.cpp tests/host_clients_test.cpp tests/keep_awake_test.cpp
          tests/secure_desktop_test.cpp
  DEPS ostrel::windows-native ostrel::dep::x11 ostrel::dep::xss)
