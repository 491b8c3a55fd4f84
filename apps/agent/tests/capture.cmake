# The capture-and-encode helper: the loop on fake capture, encoder and clock
# objects, and the real helper binary under Xvfb.
ostrel_test(agent_capture_loop
  SOURCES tests/capture_loop_test.cpp
  DEPS ostrel_agent ostrel::windows-native-testing)
ostrel_test(agent_capture_helper
  SOURCES tests/capture_helper_test.cpp
  DEPS ostrel_agent ostrel::dep::openh264 ostrel::dep::x11)
if(TARGET test_agent_capture_helper)
  add_dependencies(test_agent_capture_helper ostrel)
endif()
ostrel_benchmark(agent_capture_helper
  SOURCES tests/capture_helper_bench.cpp
  DEPS ostrel::capture-ipc ostrel::platform ostrel::testing ostrel::windows-native
       ostrel::dep::x11 ostrel::dep::openh264)
if(TARGET bench_agent_capture_helper)
  add_dependencies(bench_agent_capture_helper ostrel)
endif()
