# The sample tools, the jitter buffer and the device sample formats.
ostrel_test(audio_sample_tools
  SOURCES tests/sample_tools_test.cpp tests/jitter_buffer_test.cpp tests/sample_formats_test.cpp
  DEPS ostrel::audio)
