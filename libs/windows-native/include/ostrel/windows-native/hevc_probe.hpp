#pragma once

// The HEVC capability probe: a child process of the same executable tries
// the hardware HEVC encoder and prints one line of tags; the parent runs it
// with a time-out and judges the tags.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/windows-native/transform.hpp"

namespace ostrel::windows_native {

using HevcProbeTags = std::vector<std::string>;

struct HevcProbeReport {
  std::vector<Bytes> slots = std::vector<Bytes>(30);
  Bytes sequence_header;
  std::vector<float> latencies = std::vector<float>(30, NAN);
  std::optional<std::string> stage;
  std::uint32_t hardware_count = 0;
  bool software_present = false;
  bool qp_mode = false;
  bool qp_set = false;
  bool low_latency = false;
};

HevcProbeReport probe_hevc_encoder(TransformSource& source, std::uint32_t width,
                                   std::uint32_t height);
HevcProbeTags hevc_probe_tags(const HevcProbeReport& report);
std::optional<std::string> hevc_latency_tag(const std::vector<float>& latencies);
bool hevc_probe_passed(const HevcProbeTags& tags);

enum class HevcFraming { AnnexB, LengthPrefixed, Unknown };
struct FramingResult {
  HevcFraming framing = HevcFraming::Unknown;
  std::vector<std::uint8_t> types;
};
FramingResult detect_hevc_framing(ByteView bytes);
std::pair<std::uint32_t, std::uint32_t> cap_capture_size(
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size);

std::string format_hevc_probe_line(const HevcProbeTags& tags);
HevcProbeTags parse_hevc_probe_line(const std::string& text);

// The child's body (`--hevc-probe`): prints the line on standard output.
int run_hevc_probe_child();
// Starts the program's own executable with "--hevc-probe" and waits at most
// `limit` for its line; none when `busy` became set (the child is killed).
std::optional<HevcProbeTags> spawn_hevc_probe(
    const std::atomic<bool>& busy, std::chrono::milliseconds limit = std::chrono::seconds(30),
    std::optional<std::filesystem::path> program = {});

// The GPU fingerprint from /sys/class/drm (vendor:device:subsystem:revision:
// driver version per adapter, sorted, joined with ","); none without one.
std::optional<std::string> gpu_adapter_fingerprint(
    const std::filesystem::path& drm = "/sys/class/drm");

// Whether HEVC may be switched on: allowed, OSTREL_HEVC not "0" and the
// `Hevc` value of the registry stand-in not 0.
bool hevc_switch_allowed(bool allowed);
bool hevc_disabled_in_registry();

}  // namespace ostrel::windows_native
