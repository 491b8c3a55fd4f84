# Usage events and diagnostic codes: the codes' rules, and the uploader and
# the self-test command against the local support service over TLS.
ostrel_test(agent_usage
  SOURCES tests/diagnostic_codes_test.cpp tests/usage_uploader_test.cpp
  DEPS ostrel_agent ostrel::testing)
# Self-update: the manifest, the stage and its sweep, the check against the
# service, the sh updater, and the whole road with a stand-in program copied
# into a temporary install folder.
if(OSTREL_TESTS)
  add_executable(agent_update_test_app tests/update_test_app.cpp)
  target_link_libraries(agent_update_test_app PRIVATE ostrel_agent)
  ostrel_target_defaults(agent_update_test_app)
endif()
ostrel_test(agent_self_update
  SOURCES tests/self_update_test.cpp
  DEPS ostrel_agent ostrel::testing)
if(TARGET test_agent_self_update)
  add_dependencies(test_agent_self_update agent_update_test_app)
  target_compile_definitions(test_agent_self_update PRIVATE
    OSTREL_UPDATE_TEST_APP="$<TARGET_FILE:agent_update_test_app>")
endif()
# The diagnostics report and the client commands: peer rules and the UDP
# round trip, the document's form, the OpenH264 encoder rows, and the real
# executable under Xvfb (the capture helper too).
ostrel_test(agent_diagnostics_report
  SOURCES tests/diagnostics_report_test.cpp
  DEPS ostrel_agent ostrel::testing)
if(TARGET test_agent_diagnostics_report)
  add_dependencies(test_agent_diagnostics_report ostrel)
endif()
# Fuzz targets of what the self-update, the diagnostics report and the
# diagnostic codes read from outside (by hand:
# build/<dir>/apps/agent/fuzz_<name> apps/agent/fuzz/<name>/corpus).
ostrel_fuzzer(agent_update_documents
  SOURCES fuzz/update_documents/update_documents_fuzz.cpp
  DEPS ostrel_agent
  CORPUS fuzz/update_documents/corpus)
ostrel_fuzzer(agent_diagnostic_codes
  SOURCES fuzz/diagnostic_codes/diagnostic_codes_fuzz.cpp
  DEPS ostrel_agent
  CORPUS fuzz/diagnostic_codes/corpus)
