# The session quality report and the display adjustments (registry stand-in).
ostrel_test(agent_session_reports
  SOURCES tests/quality_report_test.cpp tests/display_adjustments_test.cpp
  DEPS ostrel_agent)
# The wake relay: its rules, the local support service, and magic packets
# caught in a network namespace of the test's own.
ostrel_test(agent_wake_relay
  SOURCES tests/wake_relay_test.cpp
  DEPS ostrel_agent)
# The version-1 file-channel handler on a scripted session and a virtual
# clock, and over the real file store; the clipboard handler (also on the
# real clipboard of an Xvfb display).
ostrel_test(agent_host_handlers
  SOURCES tests/host_handlers_test.cpp
  DEPS ostrel_agent ostrel::dep::x11)
# The network commands' argument rules, the session worker's set-up, its end
# reason rule and the progress lines.
ostrel_test(agent_network_command
  SOURCES tests/network_command_test.cpp
  DEPS ostrel_agent)
# A fuzz target of what the host session reads from outside (the offer's
# view-size line, the local description file); by hand:
# build/<dir>/apps/agent/fuzz_agent_host_session_inputs apps/agent/fuzz/host_session_inputs/corpus
ostrel_fuzzer(agent_host_session_inputs
  SOURCES fuzz/host_session_inputs/host_session_inputs_fuzz.cpp
  DEPS ostrel_agent
  CORPUS fuzz/host_session_inputs/corpus)
