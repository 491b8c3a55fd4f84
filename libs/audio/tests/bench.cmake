# The audio benchmarks: the host's audio path, the latency from the host's
# sound to the viewer's speaker, and the recording writer at 1080p60.
ostrel_benchmark(audio_host_path SOURCES bench/host_audio_bench.cpp DEPS ostrel::audio)
ostrel_benchmark(audio_latency SOURCES bench/latency_bench.cpp DEPS ostrel::audio ostrel::testing)
ostrel_benchmark(audio_recording_writer SOURCES bench/fragmented_mp4_bench.cpp DEPS ostrel::audio)
