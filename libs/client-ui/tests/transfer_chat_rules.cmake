# The transfer and chat views' rules without a window: row states and ranks,
# the lead row, batches and totals, the percentage, the finished table's
# columns, file kinds and tile labels; the chat log's items, links, the
# composer's counter and its send rules.
ostrel_test(client_ui_transfer_chat_rules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chat_rules_test.cpp
  DEPS ostrel::client_ui)
# A peer's chat text and file names through the link finder and the tile
# rules, with its seeds in fuzz/corpus/chat_text.
ostrel_fuzzer(client_ui_chat_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/chat_text_fuzz.cpp
  DEPS ostrel::client_ui
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus/chat_text")
