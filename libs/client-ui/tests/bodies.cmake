# The shared bodies: rail entries, settings tabs, notices and fields in
# headless frames.
ostrel_test(client_ui_bodies SOURCES ${CMAKE_CURRENT_LIST_DIR}/bodies_test.cpp
  DEPS ostrel::client_ui)
