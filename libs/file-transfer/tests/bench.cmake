# Benchmarks (run from a Release build without sanitizers): a version 2
# transfer of 256 MiB and 1 GiB between two sessions on their own threads
# over the in-memory link and over the real data channel on loopback (with
# the raw channel's throughput measured in the same run), throughput and
# peak resident memory; SHA-256 over memory and over a 1 GiB file.
ostrel_benchmark(file_transfer_throughput
  SOURCES bench/transfer_bench.cpp
  DEPS ostrel::file-transfer)
ostrel_benchmark(file_transfer_channel
  SOURCES bench/channel_bench.cpp
  DEPS ostrel::file-transfer ostrel::webrtc-transport ostrel::testing_openh264 ostrel::testing)
ostrel_benchmark(file_transfer_sha256
  SOURCES bench/sha256_bench.cpp
  DEPS ostrel::file-transfer)
