# Fuzz targets of the description check and the health messages (by hand:
# build/<dir>/libs/webrtc-transport/fuzz_<name> libs/webrtc-transport/fuzz/<name>/corpus).
ostrel_fuzzer(webrtc_description
  SOURCES fuzz/description/description_fuzz.cpp
  DEPS ostrel::webrtc-transport
  CORPUS fuzz/description/corpus)
ostrel_fuzzer(webrtc_health
  SOURCES fuzz/health/health_fuzz.cpp
  DEPS ostrel::webrtc-transport
  CORPUS fuzz/health/corpus)
ostrel_fuzzer(webrtc_channels
  SOURCES fuzz/channels/channels_fuzz.cpp
  DEPS ostrel::webrtc-transport
  CORPUS fuzz/channels/corpus)
