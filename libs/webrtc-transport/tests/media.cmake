# The video track and the host's send-rate control on the scripted stack and
# a virtual clock.
ostrel_test(webrtc_transport_media
  SOURCES tests/send_rate_test.cpp tests/video_track_test.cpp
  DEPS ostrel::webrtc-transport)
# The feature channels: cursor, clipboard, extras, transfer and audio.
ostrel_test(webrtc_transport_channels
  SOURCES tests/channels_test.cpp
  DEPS ostrel::webrtc-transport)
# The host's peer thread: its round with recording handlers, and the thread.
ostrel_test(webrtc_transport_driver
  SOURCES tests/peer_driver_test.cpp
  DEPS ostrel::webrtc-transport ostrel::file-protocol)
