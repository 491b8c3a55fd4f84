# The host's drawn pages and prompt windows against the recording fake
# backend on an injected clock: the request window and card, the session
# banner.
ostrel_test(client_ui_host_pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_pages_test.cpp
  DEPS ostrel::client_ui)
# The prompt windows (changed key, restart request) and the unattended users
# page.
ostrel_test(client_ui_host_prompts SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_prompts_test.cpp
  DEPS ostrel::client_ui ostrel::local-stores)
