ostrel_test(rtc_codecs
  SOURCES tests/stun_test.cpp tests/sdp_test.cpp tests/h264_negotiation_test.cpp
  DEPS ostrel::rtc)
if(TARGET test_rtc_codecs)
  target_include_directories(test_rtc_codecs PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endif()
ostrel_test(rtc_ice
  SOURCES tests/ice_test.cpp
  DEPS ostrel::rtc)
if(TARGET test_rtc_ice)
  target_include_directories(test_rtc_ice PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endif()
ostrel_test(rtc_stack
  SOURCES tests/stack_test.cpp
  DEPS ostrel::rtc)
ostrel_test(rtc_link
  SOURCES tests/link_test.cpp
  DEPS ostrel::rtc)
ostrel_test(rtc_virtual_link
  SOURCES tests/virtual_link_test.cpp
  DEPS ostrel::rtc)
ostrel_fuzzer(rtc_stun SOURCES tests/fuzz_stun.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/stun")
ostrel_fuzzer(rtc_sdp SOURCES tests/fuzz_sdp.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/sdp")
if(TARGET fuzz_rtc_sdp)
  target_include_directories(fuzz_rtc_sdp PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endif()
ostrel_fuzzer(rtc_dcep SOURCES tests/fuzz_dcep.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/dcep")
ostrel_test(rtc_aiortc
  SOURCES tests/aiortc_test.cpp
  DEPS ostrel::rtc)
ostrel_benchmark(rtc SOURCES bench/rtc_bench.cpp DEPS ostrel::rtc)
