# The audio channel's messages, the sender and receiver rules, the receive
# queue, the host round and the in-memory link.
ostrel_test(audio_messages
  SOURCES tests/audio_message_test.cpp tests/audio_channel_test.cpp
  DEPS ostrel::audio)
