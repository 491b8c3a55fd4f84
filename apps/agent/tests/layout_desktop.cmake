# The layout check in the two running desktop programs (their windows'
# reports exported beside their accessible descriptions) for the states only
# the real agent reaches, and characters beyond U+FFFF typed and pasted into
# a text field; on private desktops through the local support service.
ostrel_test(agent_layout_desktop
  SOURCES tests/layout_desktop_test.cpp tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::testing_gui ostrel::dep::x11
  TIMEOUT 600)
if(TARGET test_agent_layout_desktop)
  add_dependencies(test_agent_layout_desktop ostrel)
  if(OSTREL_SERVICE_PORT_LOCK)
    set_tests_properties(agent_layout_desktop PROPERTIES RESOURCE_LOCK ${OSTREL_SERVICE_PORT_LOCK})
  endif()
endif()
