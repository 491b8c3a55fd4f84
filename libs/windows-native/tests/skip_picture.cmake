# The repeated picture of the software transform: its numbering from the
# encoder's parameter sets and its decoding beside the encoder's own units.
if(OSTREL_TESTS)
  ostrel_test(windows_native_skip_picture
    SOURCES tests/skip_picture_test.cpp
    DEPS ostrel::windows-native ostrel::dep::openh264)
endif()
