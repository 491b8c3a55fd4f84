# The seat's two desktops: names, authority cookies, thread desktops on two
# Xvfb servers, children on a desktop, descriptor hand-over and the SAS event.
ostrel_test(platform_secure_desktop
  SOURCES tests/secure_desktop_test.cpp
  DEPS ostrel::platform
  TIMEOUT 120)
