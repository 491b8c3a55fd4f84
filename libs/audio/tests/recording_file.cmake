# Recordings from real encoders through the media worker, checked with
# ffprobe and ffmpeg (both test-only; libx265 is GPL, test-only too).
if(TARGET PkgConfig::TEST_X265)
  ostrel_test(audio_recording_file
    SOURCES tests/recording_file_test.cpp tests/x265_encoder.cpp
    DEPS ostrel::audio ostrel::testing_openh264 PkgConfig::TEST_X265)
endif()
if(TARGET test_audio_recording_file)
  # libx265 keeps some allocations until the process ends.
  set_property(TEST audio_recording_file APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp")
endif()
