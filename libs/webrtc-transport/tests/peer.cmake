# The peer on the scripted stack and a virtual clock (each peer has a real
# loopback UDP socket), and the pure pieces: description checks, feature
# lines, health messages.
ostrel_test(webrtc_transport_pieces
  SOURCES tests/description_checks_test.cpp tests/feature_attributes_test.cpp
          tests/health_test.cpp
  DEPS ostrel::webrtc-transport)
ostrel_test(webrtc_transport_peer
  SOURCES tests/offer_answer_test.cpp tests/events_test.cpp tests/liveness_io_test.cpp
  DEPS ostrel::webrtc-transport)
# Two peers on the real stack over loopback UDP in one process.
ostrel_test(webrtc_transport_real
  SOURCES tests/real_stack_test.cpp
  DEPS ostrel::webrtc-transport
  TIMEOUT 120)
if(OSTREL_TESTS)
  # One side of a session in a process of its own (the two-process test).
  add_executable(webrtc_transport_peer_process tests/peer_process.cpp)
  target_link_libraries(webrtc_transport_peer_process PRIVATE ostrel::webrtc-transport
                        ostrel::controller-client)
  ostrel_target_defaults(webrtc_transport_peer_process)

  # Two processes through the local support service's signaling routes.
  ostrel_test(webrtc_transport_two_processes
    SOURCES tests/two_process_test.cpp
    DEPS ostrel::webrtc-transport ostrel::platform
    TIMEOUT 180)
  target_compile_definitions(test_webrtc_transport_two_processes PRIVATE
    OSTREL_PEER_PROCESS="$<TARGET_FILE:webrtc_transport_peer_process>")
  add_dependencies(test_webrtc_transport_two_processes webrtc_transport_peer_process)
endif()
