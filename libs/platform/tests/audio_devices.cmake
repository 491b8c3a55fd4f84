# The PulseAudio device layer against a PulseAudio server of the test's own.
ostrel_test(platform_audio_devices
  SOURCES tests/audio_devices_test.cpp
  DEPS ostrel::platform)
