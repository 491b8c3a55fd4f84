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
# A host's peer thread streaming OpenH264 to a viewer for 20 s over the
# real stack on loopback, with every feature channel beside the video.
ostrel_test(webrtc_transport_media_real
  SOURCES tests/media_real_test.cpp
  DEPS ostrel::webrtc-transport ostrel::file-protocol ostrel::testing_openh264
  TIMEOUT 120)
# A 1080p session over a bad link, 25 s each: 5 % loss both ways with a
# 200 ms round trip, jitter and a cut; a 2 Mbit/s bottleneck.
ostrel_test(webrtc_transport_lossy
  SOURCES tests/lossy_link_test.cpp
  DEPS ostrel::webrtc-transport ostrel::file-protocol ostrel::testing_openh264
  TIMEOUT 150)
# Its figures are real time (an encoder, a decoder and both stacks at
# once): it takes four of the parallel test slots, so that a busy run does
# not starve it. Its freezes and the recovery after the cut count less the
# test threads' waits for a processor, its pictures count against the
# frames the host sent less those a later key frame replaced in the
# viewer's queue before its loop took them (late with every core busy).
if(TEST webrtc_transport_lossy)
  set_tests_properties(webrtc_transport_lossy PROPERTIES PROCESSORS 4)
endif()
