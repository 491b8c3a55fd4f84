# The TURN client: its messages, the stream cutter and the allocation on a
# scripted server and a virtual clock; fuzz targets of the message reader
# (with the client) and the stream cutter.
ostrel_test(rtc_turn
  SOURCES tests/turn_message_test.cpp tests/turn_client_test.cpp
  DEPS ostrel::rtc)
ostrel_fuzzer(rtc_turn_message SOURCES tests/fuzz_turn_message.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/turn")
ostrel_fuzzer(rtc_turn_stream SOURCES tests/fuzz_turn_stream.cpp DEPS ostrel::rtc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/turn-stream")
