# Sound and recording in the agent: --audio-check of the real executable
# against a PulseAudio server of the test's own (and without one), the
# recordings folder and its reveal, the host's audio switches.
ostrel_test(agent_audio SOURCES tests/audio_test.cpp DEPS ostrel_agent)
if(TARGET test_agent_audio)
  add_dependencies(test_agent_audio ostrel)
endif()
