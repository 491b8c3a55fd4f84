# The device threads, the playback sink and the voice receiver on a
# scripted device layer.
ostrel_test(audio_devices
  SOURCES tests/devices_test.cpp tests/voice_receiver_test.cpp
  DEPS ostrel::audio)
