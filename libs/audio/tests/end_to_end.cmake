# A tone from the host's sound to the viewer's speaker, each side on a
# PulseAudio server of its own.
ostrel_test(audio_end_to_end SOURCES tests/end_to_end_test.cpp DEPS ostrel::audio TIMEOUT 120)
