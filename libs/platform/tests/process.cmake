if(OSTREL_TESTS)
  # The child that the process tests start.
  add_executable(platform_process_probe tests/process_probe.cpp)
  target_link_libraries(platform_process_probe PRIVATE ostrel::platform)
  ostrel_target_defaults(platform_process_probe)

  ostrel_test(platform_process
    SOURCES tests/process_test.cpp
    DEPS ostrel::platform)
  target_compile_definitions(test_platform_process PRIVATE
    OSTREL_PROCESS_PROBE="$<TARGET_FILE:platform_process_probe>")
  add_dependencies(test_platform_process platform_process_probe)
endif()
