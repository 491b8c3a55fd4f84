# Tests against a real X server: each starts its own Xvfb.
ostrel_test(platform_x11_keyboard
  SOURCES tests/x11_keyboard_test.cpp
  DEPS ostrel::platform ostrel::dep::x11)
ostrel_test(platform_x11_clipboard
  SOURCES tests/x11_clipboard_test.cpp
  DEPS ostrel::platform ostrel::dep::x11)
ostrel_test(platform_x11_displays
  SOURCES tests/x11_displays_test.cpp
  DEPS ostrel::platform)
