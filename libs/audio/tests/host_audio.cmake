# The host's audio control on a scripted device layer and a manual clock.
ostrel_test(audio_host_control SOURCES tests/host_audio_test.cpp DEPS ostrel::audio)
