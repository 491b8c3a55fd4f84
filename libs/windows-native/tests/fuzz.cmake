# Fuzz targets of the host link: the frame reader with the request decoders,
# the secure-desktop hand-over (control buffers, authority files, handle
# values matched with descriptors),
# the reply-text decoder, and the privileged host's request server against a
# connected fake client, the privileged parser of the product, which runs at
# least a minute in every fuzz run (by hand:
# build/<dir>/libs/windows-native/fuzz_<name> libs/windows-native/fuzz/<name>/corpus).
ostrel_fuzzer(host_frames
  SOURCES fuzz/host_frames/host_frames_fuzz.cpp
  DEPS ostrel::windows-native
  CORPUS fuzz/host_frames/corpus)
ostrel_fuzzer(host_reply_text
  SOURCES fuzz/host_reply_text/host_reply_text_fuzz.cpp
  DEPS ostrel::windows-native
  CORPUS fuzz/host_reply_text/corpus)
ostrel_fuzzer(host_request_server
  SOURCES fuzz/host_request_server/host_request_server_fuzz.cpp
  DEPS ostrel::windows-native
  CORPUS fuzz/host_request_server/corpus
  MIN_SECONDS 60)
ostrel_fuzzer(secure_handover
  SOURCES fuzz/secure_handover/secure_handover_fuzz.cpp
  DEPS ostrel::windows-native
  CORPUS fuzz/secure_handover/corpus)
# The repeated picture's readers of the encoder's parameter sets and slice
# headers, with the picture they give read back.
ostrel_fuzzer(skip_picture
  SOURCES fuzz/skip_picture/skip_picture_fuzz.cpp
  DEPS ostrel::windows-native
  CORPUS fuzz/skip_picture/corpus)
