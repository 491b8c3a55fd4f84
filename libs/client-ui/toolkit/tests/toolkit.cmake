ostrel_test(ui_toolkit_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp
  DEPS ostrel::ui_toolkit)
ostrel_test(ui_toolkit_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  DEPS ostrel::ui_toolkit)
ostrel_test(ui_toolkit_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
  DEPS ostrel::ui_toolkit)
ostrel_benchmark(ui_toolkit SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolkit_bench.cpp
  DEPS ostrel::ui_toolkit)
ostrel_fuzzer(ui_png SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/png/png_fuzz.cpp
  DEPS ostrel::ui_toolkit CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/png/corpus")
ostrel_fuzzer(ui_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/text/text_fuzz.cpp
  DEPS ostrel::ui_toolkit CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/text/corpus")
ostrel_test(ui_toolkit_text_edit SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_edit_test.cpp
  DEPS ostrel::ui_toolkit)
ostrel_fuzzer(ui_text_edit SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/text_edit/text_edit_fuzz.cpp
  DEPS ostrel::ui_toolkit ostrel::base
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/text_edit/corpus")
# Frames of the refresh rhythm that skip drawing.
ostrel_test(ui_toolkit_skipped_drawing SOURCES ${CMAKE_CURRENT_LIST_DIR}/skipped_drawing_test.cpp
  DEPS ostrel::ui_toolkit)
# Panels and scroll areas taking their room before their content.
ostrel_test(ui_toolkit_containers SOURCES ${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp
  DEPS ostrel::ui_toolkit)
# The layout check: each fault it reports and the sound form beside it.
ostrel_test(ui_toolkit_layout_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_check_test.cpp
  DEPS ostrel::ui_toolkit)
