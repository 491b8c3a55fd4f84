# The viewer's media worker, its handle and the recording files, on a
# scripted device layer, a manual clock and temporary folders.
ostrel_test(audio_media_worker
  SOURCES tests/media_worker_test.cpp tests/media_handle_test.cpp tests/recording_test.cpp
  DEPS ostrel::audio)
