# The viewer session: the H.264 decoder on real streams (x264 only in
# tests), the decoder thread and the session hub.
if(TARGET PkgConfig::TEST_X264)
  ostrel_test(agent_viewer
    SOURCES tests/viewer_decoder_test.cpp tests/viewer_shared_test.cpp
            tests/viewer_remote_view_test.cpp tests/viewer_files_network_test.cpp
            tests/viewer_connect_flow_test.cpp tests/viewer_session_loop_test.cpp
            tests/viewer_rgba_convert_test.cpp tests/viewer_shared_wake_test.cpp
    DEPS ostrel_agent ostrel::testing_openh264 PkgConfig::TEST_X264)
endif()
# The decoder reads what the host sends (by hand:
# build/<dir>/apps/agent/fuzz_agent_viewer_h264 apps/agent/fuzz/viewer_h264/corpus).
ostrel_fuzzer(agent_viewer_h264
  SOURCES fuzz/viewer_h264/viewer_h264_fuzz.cpp
  DEPS ostrel_agent
  CORPUS fuzz/viewer_h264/corpus)
# 1080p decode and RGBA conversion per picture.
ostrel_benchmark(agent_viewer_decode
  SOURCES tests/viewer_decode_bench.cpp
  DEPS ostrel_agent ostrel::testing_openh264)
