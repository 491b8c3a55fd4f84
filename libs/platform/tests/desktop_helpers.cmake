# The desktop program's small helpers: the message box under Xvfb (closed by
# the window manager's delete request), shell execution with an xdg-open
# stand-in, the relaunch child with a stand-in program, the terminal of a
# session leader on a pseudo-terminal, and the UTC offset.
ostrel_test(platform_desktop_helpers
  SOURCES tests/desktop_helpers_test.cpp
  DEPS ostrel::platform ostrel::dep::x11
  TIMEOUT 120)
