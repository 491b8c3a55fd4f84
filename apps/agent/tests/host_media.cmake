# The host's video source on a scripted helper and a virtual clock, and once
# with the real helper under Xvfb.
ostrel_test(agent_video_source
  SOURCES tests/video_source_test.cpp
  DEPS ostrel_agent ostrel::testing_openh264)
if(TARGET test_agent_video_source)
  add_dependencies(test_agent_video_source ostrel)
endif()
# The host session over the real stack: the real executable (also its own
# capture helper) under Xvfb, the local support service over TLS and a
# viewer scripted with the peer library; the signaling-only answer.
ostrel_test(agent_host_stream
  SOURCES tests/host_stream_test.cpp
  DEPS ostrel_agent ostrel::testing_openh264
  TIMEOUT 300)
if(TARGET test_agent_host_stream)
  add_dependencies(test_agent_host_stream ostrel)
endif()
