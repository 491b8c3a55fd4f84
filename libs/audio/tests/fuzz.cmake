# Fuzz targets of what the audio code reads from a peer or a file.
ostrel_fuzzer(audio_message SOURCES fuzz/audio_message_fuzz.cpp DEPS ostrel::audio
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/audio_message)
ostrel_fuzzer(mp4_writer SOURCES fuzz/mp4_writer_fuzz.cpp DEPS ostrel::audio
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/mp4_writer)
ostrel_fuzzer(mp4_reader SOURCES fuzz/mp4_reader_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/mp4_reader)
