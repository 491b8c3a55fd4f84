# Remote restart on the supported computer: the question, the answer, the
# time-out on a virtual clock, the re-entry permission and the sign-out
# handler, end to end through the privileged host's request server to
# python3-dbusmock's logind on a private system bus; and the power test
# commands against the same mock; and whether the host offers the
# Secure Attention Sequence (the seat layer and the privileged host's link).
ostrel_test(agent_power
  SOURCES tests/power_request_test.cpp tests/power_command_test.cpp
          tests/secure_attention_offer_test.cpp
  DEPS ostrel_agent ostrel::testing ostrel::windows-native
  TIMEOUT 120)
if(TARGET test_agent_power)
  target_include_directories(test_agent_power PRIVATE
    "${PROJECT_SOURCE_DIR}/libs/windows-native/tests")
  add_dependencies(test_agent_power ostrel)
endif()
