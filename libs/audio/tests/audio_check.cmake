# The audio self-check on a scripted device layer.
ostrel_test(audio_check SOURCES tests/audio_check_test.cpp DEPS ostrel::audio)
