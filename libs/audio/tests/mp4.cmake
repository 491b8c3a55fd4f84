# The fragmented MP4 recording file: access units, parameter sets, boxes and fragments.
ostrel_test(audio_mp4_file
  SOURCES tests/mp4_access_units_test.cpp tests/fragmented_mp4_test.cpp
  DEPS ostrel::audio)
