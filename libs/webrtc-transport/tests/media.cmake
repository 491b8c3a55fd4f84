# The video track and the host's send-rate control on the scripted stack and
# a virtual clock.
ostrel_test(webrtc_transport_media
  SOURCES tests/send_rate_test.cpp tests/video_track_test.cpp
  DEPS ostrel::webrtc-transport)
