ostrel_test(rtc_media_codecs
  SOURCES tests/media_codecs_test.cpp
  DEPS ostrel::rtc)
ostrel_test(rtc_media_session
  SOURCES tests/media_session_test.cpp
  DEPS ostrel::rtc ostrel::testing_openh264)
ostrel_fuzzer(rtc_media_rtp SOURCES fuzz/media/fuzz_rtp.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/media/corpus/rtp")
ostrel_fuzzer(rtc_media_rtcp SOURCES fuzz/media/fuzz_rtcp.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/media/corpus/rtcp")
ostrel_fuzzer(rtc_media_h264 SOURCES fuzz/media/fuzz_h264.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/media/corpus/h264")
ostrel_fuzzer(rtc_media_h265 SOURCES fuzz/media/fuzz_h265.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/media/corpus/h265")
ostrel_benchmark(rtc_media SOURCES bench/media_bench.cpp DEPS ostrel::rtc)
ostrel_test(rtc_media_stack
  SOURCES tests/media_stack_test.cpp
  DEPS ostrel::rtc ostrel::testing_openh264)
ostrel_test(rtc_media_aiortc
  SOURCES tests/media_aiortc_test.cpp
  DEPS ostrel::rtc ostrel::testing_openh264)
ostrel_test(rtc_media_scenario
  SOURCES tests/media_scenario_test.cpp
  DEPS ostrel::rtc)
