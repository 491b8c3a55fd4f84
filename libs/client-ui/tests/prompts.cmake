# On a private desktop: the host's prompt windows and the session notice
# window as the program's frames show them over the recording fake, in both
# palettes (screenshots in gui-prompts/ of the build tree, colour probes and
# where each window opened). No leak checks (the OpenGL driver is unloaded
# at exit with allocations of its own).
ostrel_test(client_ui_prompt_screens SOURCES ${CMAKE_CURRENT_LIST_DIR}/prompt_screens_test.cpp
  DEPS ostrel::client_ui ostrel::window_glue TIMEOUT 180)
if(TARGET test_client_ui_prompt_screens)
  set_property(TEST client_ui_prompt_screens APPEND PROPERTY ENVIRONMENT
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
