# The agent's small pieces: user messages and error forms, the journal, the
# active host session slot, the poll schedule and the utilities.
ostrel_test(agent_messages
  SOURCES tests/user_messages_test.cpp tests/error_forms_test.cpp
  DEPS ostrel_agent)
ostrel_test(agent_host_pieces
  SOURCES tests/journal_test.cpp tests/active_session_slot_test.cpp tests/poll_schedule_test.cpp
  DEPS ostrel_agent)
ostrel_test(agent_utils
  SOURCES tests/agent_utils_test.cpp
  DEPS ostrel_agent)
