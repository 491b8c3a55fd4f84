# The host's drawn pages and prompt windows against the recording fake
# backend on an injected clock: the request window and card, the session
# banner; and the host's views drawn by the application object in the real
# main window at its default size (what is cut, covered or off screen).
ostrel_test(client_ui_host_pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_pages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_views_test.cpp
  DEPS ostrel::client_ui)
# The prompt windows (changed key, restart request) and the unattended users
# page.
ostrel_test(client_ui_host_prompts SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_prompts_test.cpp
  DEPS ostrel::client_ui ostrel::local-stores)
# On a private desktop: screenshots of the card, the banner and the request
# window (gui-host/ in the build tree) with colour probes. No leak checks
# (the OpenGL driver is unloaded at exit with allocations of its own).
ostrel_test(client_ui_host_screens SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 180)
if(TARGET test_client_ui_host_screens)
  set_property(TEST client_ui_host_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
# The host's views inside the real main window at the default size on a
# private desktop, both palettes (gui-host/ in the build tree).
ostrel_test(client_ui_host_window_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_window_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 180)
if(TARGET test_client_ui_host_window_screens)
  set_property(TEST client_ui_host_window_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
