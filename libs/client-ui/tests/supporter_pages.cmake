# The supporter's pages in headless frames of the whole main window against
# the recording fake backend: the connect page's code field and buttons,
# the device and session list, the journal.
ostrel_test(client_ui_supporter_pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_pages_test.cpp
  DEPS ostrel::client_ui ostrel::local-stores)
# On a private desktop: the connect page's screenshots with colour probes.
# No leak checks (the OpenGL driver is unloaded at exit with allocations of
# its own).
ostrel_test(client_ui_supporter_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_pages_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue ostrel::local-stores TIMEOUT 180)
if(TARGET test_client_ui_supporter_screens)
  set_property(TEST client_ui_supporter_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
# The supporter's views as the program draws them (its own frame over the
# recording fake) at the main window's default size on a private desktop:
# screenshots in gui-supporter-views/ (the sign-in form after a notice, the
# company dialog, the invitations page, the sidebar's session cards) in
# both palettes, with colour probes. No leak checks (the OpenGL driver).
ostrel_test(client_ui_supporter_views_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/supporter_views_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue ostrel::local-stores TIMEOUT 180)
if(TARGET test_client_ui_supporter_views_screens)
  set_property(TEST client_ui_supporter_views_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
