# The CPU of one unchanged frame of the whole program in headless frames
# (run by hand from a Release build without sanitizers).
ostrel_benchmark(client_ui_idle_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/idle_frame_bench.cpp
  DEPS ostrel::client_ui GTest::gtest)
