# The file picker against a stand-in desktop portal (tests/fake_file_portal.py,
# python3-dbus) on a private session bus; the chosen URIs' decoding as a fuzz
# target with its seeds in fuzz/corpus/file_uri.
ostrel_test(platform_file_picker
  SOURCES tests/file_picker_test.cpp
  DEPS ostrel::platform ostrel::i18n
  TIMEOUT 180)

ostrel_fuzzer(platform_file_uri
  SOURCES fuzz/file_uri_fuzz.cpp
  DEPS ostrel::platform
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/file_uri")
