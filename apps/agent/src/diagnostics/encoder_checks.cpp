// The encoder and capture checks of the diagnostics report: the H.264
// encoder's input layouts (here the OpenH264 transform, the platform's H.264
// encoder), synthetic and desktop key frames checked as independent access
// units, and the HEVC probe on a thread of its own with a time limit.
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "diagnostics/checks.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/video-frame/video_frame.hpp"
#include "ostrel/windows-native/capture.hpp"
#include "ostrel/windows-native/encoder.hpp"
#include "ostrel/windows-native/hevc_probe.hpp"

namespace ostrel::agent::diagnostics {

namespace wn = ostrel::windows_native;
using media_policy::MediaPolicy;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSmallWidth = 128, kSmallHeight = 96;
// Frame ids are multiplied by this to give timestamps, so consecutive ids lie one second apart.
constexpr std::uint64_t kSecondNs = 1'000'000'000;
constexpr auto kProbeLimit = std::chrono::seconds(30);

// Gives the policy or the text of its error, ready to go into fail_row. The frame size plays no
// part here; callers hand it to the encoder separately.
expected<MediaPolicy, std::string> with_rate(std::uint32_t bitrate, std::uint32_t fps) {
  auto p = MediaPolicy::new_720p(bitrate, fps);
  if (!p) {
    return make_unexpected(std::string(media_policy::to_string(p.error())));
  }
  return *p;
}

// A two-way choice: whatever is not NV12 reads as I420, so a further layout would need its own
// name here.
std::string_view layout_name(wn::InputFormat f) {
  return f == wn::InputFormat::NV12 ? "NV12" : "I420";
}

Value strings(const std::vector<std::string>& list) {
  Value::Array out;
  for (const auto& s : list) {
    out.push_back(Value::string(s));
  }
  return Value::array(std::move(out));
}

// Used for passing and failing rows alike: "accepted" is null when no layout was chosen, and the
// attempts then show what was tried and the result of each.
Value negotiation_to_json(const wn::InputTypeReport& n) {
  Value::Array attempts;
  for (const auto& a : n.attempts) {
    attempts.push_back(Value::object({{"source", Value::string(a.source)},
                                      {"subtype", Value::string(a.subtype)},
                                      {"hresult", Value::integer(std::int64_t{a.result})}}));
  }
  return Value::object(
      {{"offered", strings(n.offered)},
       {"accepted", n.chosen ? Value::string(std::string(layout_name(*n.chosen))) : Value()},
       {"attempts", Value::array(std::move(attempts))}});
}

// The encoder's negotiation of its input layout at this size (the transform
// is created, configured and released again).
expected<wn::InputTypeReport, std::string> negotiate_h264_input(std::uint32_t w, std::uint32_t h,
                                                                const MediaPolicy& policy) {
  // An error here means the negotiation could not be carried out. One that ran but found no layout
  // comes back as a value with an empty `chosen`, which callers have to test themselves.
  auto n = wn::probe_software_input_types(wn::system_transforms(), w, h, policy);
  if (!n) {
    return make_unexpected(n.error().display());
  }
  return std::move(*n);
}

expected<wn::HardwareEncoder, std::string> open_h264_encoder(std::uint32_t w, std::uint32_t h,
                                                             const MediaPolicy& policy) {
  auto e = wn::open_software_h264_plain(wn::system_transforms(), w, h, policy);
  if (!e) {
    return make_unexpected(e.error().display());
  }
  return std::move(*e);
}

// One frame encoded with a forced IDR and checked as an independent unit;
// its length.
expected<std::size_t, std::string> encode_key_unit(wn::HardwareEncoder& encoder,
                                                   std::span<const std::uint8_t> bgra,
                                                   std::uint64_t id, std::uint32_t w,
                                                   std::uint32_t h) {
  // The id also sets the time: id 2 is encoded at 2,000,000,000 ns, and the same value goes into
  // the frame below, so the two agree.
  auto unit = wn::encode_bgra_key_frame(encoder, bgra, id * kSecondNs);
  if (!unit) {
    return make_unexpected(unit.error().display());
  }
  // Read before the data is moved into the frame; afterwards the unit no longer holds its bytes.
  const std::size_t length = unit->data.size();
  // The frame is built only for the check that new_key makes of the data. It is dropped on return,
  // and the caller gets just the length.
  auto frame = video_frame::VideoFrame::new_key(id, id * kSecondNs, w, h, std::move(unit->data));
  if (!frame) {
    return make_unexpected(std::string(video_frame::to_string(frame.error())));
  }
  return length;
}

Value size_pair(std::uint32_t w, std::uint32_t h) {
  return Value::array({Value::integer(std::uint64_t{w}), Value::integer(std::uint64_t{h})});
}

// A float as a JSON number (the shortest text that reads back as its double).
Value float_number(float f) {
  // The value is widened to double before it becomes text, so digits beyond float precision show
  // up: 0.1f is written as 0.10000000149011612. If the writer or the number parser refuses the
  // value, the result is null and the row is still built.
  base::json::Writer w;
  w.value(static_cast<double>(f));
  auto text = std::move(w).finish();
  if (!text) {
    return Value();
  }
  return Value::number(*text).value_or(Value());
}

Value nal_types(const std::vector<std::uint8_t>& types) {
  Value::Array out;
  for (auto t : types) {
    out.push_back(Value::integer(std::uint64_t{t}));
  }
  return Value::array(std::move(out));
}

}  // namespace

std::vector<std::uint8_t> synthetic_frame_bytes(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes;
  // Widening to size_t before multiplying keeps large sizes from wrapping in 32 bits. A 128 x 96
  // frame has 12,288 pixels and takes 49,152 bytes, reserved once so that the inserts don't
  // reallocate.
  bytes.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    bytes.insert(bytes.end(), {0x99, 0x66, 0x33, 0xFF});
  }
  return bytes;
}

CaseRow check_h264_input_negotiation() {
  constexpr std::string_view kName = "h264_input_negotiation";
  const Instant start = Clock::now();
  auto policy = with_rate(192'000, 2);
  if (!policy) {
    return fail_row(kName, start, policy.error());
  }
  auto n = negotiate_h264_input(kSmallWidth, kSmallHeight, *policy);
  if (!n) {
    return fail_row(kName, start, n.error());
  }
  Value metadata = negotiation_to_json(*n);
  // The negotiation ran but settled on nothing. The metadata goes along with the failure, so the
  // report still lists the offered layouts and the attempts.
  if (!n->chosen) {
    return fail_row(kName, start, "OS encoder rejected every uncompressed input layout",
                    std::move(metadata));
  }
  return pass_row(kName, start, std::move(metadata));
}

// Tries each size with each rate and carries on after a rejection, so one run shows the whole
// pattern. If 1280 x 720 failed at all three rates and the rest passed, the error would read "3 of
// 9 encoder configurations rejected" and the metadata would still hold nine rows.
CaseRow check_h264_negotiation_matrix() {
  constexpr std::string_view kName = "h264_negotiation_matrix";
  const Instant start = Clock::now();
  constexpr std::pair<std::uint32_t, std::uint32_t> kSizes[] = {{128, 96}, {640, 360}, {1280, 720}};
  constexpr std::uint32_t kRates[] = {1, 4, 15};
  Value::Array rows;
  int rejected = 0;
  for (const auto& [w, h] : kSizes) {
    for (std::uint32_t fps : kRates) {
      // Each row starts with its size and rate, then gets either "error" or "negotiation". The
      // latter can belong to a rejected configuration as well, when its "accepted" is null.
      Value row =
          Value::object({{"size", size_pair(w, h)}, {"fps", Value::integer(std::uint64_t{fps})}});
      auto policy = with_rate(384'000, fps);
      if (!policy) {
        row.set("error", Value::string(policy.error()));
        ++rejected;
      } else if (auto n = negotiate_h264_input(w, h, *policy); !n) {
        row.set("error", Value::string(n.error()));
        ++rejected;
      } else {
        if (!n->chosen) {
          ++rejected;
        }
        row.set("negotiation", negotiation_to_json(*n));
      }
      rows.push_back(std::move(row));
    }
  }
  Value metadata = Value::object({{"rows", Value::array(std::move(rows))}});
  // The 9 in the text is written by hand: it is 3 sizes times 3 rates and has to change with those
  // arrays.
  if (rejected != 0) {
    return fail_row(kName, start,
                    std::to_string(rejected) + " of 9 encoder configurations rejected",
                    std::move(metadata));
  }
  return pass_row(kName, start, std::move(metadata));
}

// Opens one encoder and sends the same picture through it three times. Reusing the encoder
// matters: from the second frame on it has an earlier picture it could refer to, so those units
// show that a forced key frame really stands alone.
CaseRow check_synthetic_h264() {
  constexpr std::string_view kName = "synthetic_h264";
  const Instant start = Clock::now();
  auto policy = with_rate(192'000, 2);
  if (!policy) {
    return fail_row(kName, start, policy.error());
  }
  auto encoder = open_h264_encoder(kSmallWidth, kSmallHeight, *policy);
  if (!encoder) {
    return fail_row(kName, start, encoder.error());
  }
  const auto frame = synthetic_frame_bytes(kSmallWidth, kSmallHeight);
  Value::Array lengths;
  // Ids start at 1, giving timestamps of 1, 2 and 3 seconds. The first failure ends the check, and
  // the lengths gathered so far are not reported.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    auto length = encode_key_unit(*encoder, frame, i, kSmallWidth, kSmallHeight);
    if (!length) {
      return fail_row(kName, start, length.error());
    }
    lengths.push_back(Value::integer(std::uint64_t{*length}));
  }
  return pass_row(
      kName, start,
      Value::object(
          {{"width", Value::integer(std::uint64_t{kSmallWidth})},
           {"height", Value::integer(std::uint64_t{kSmallHeight})},
           {"frames", Value::integer(std::uint64_t{3})},
           {"encoded_bytes", Value::array(std::move(lengths))},
           {"layout", Value::string(std::string(layout_name(encoder->input_format())))}}));
}

// Takes the same road as the synthetic check, but with real pixels and the size the capture
// reports. The screen is grabbed only once the encoder is open, so an encoder failure ends the
// check before any picture is taken. The metadata holds measurements only, never pixels, which the
// report's "contains_screen_content": false relies on.
CaseRow check_desktop_h264_in_process() {
  constexpr std::string_view kName = "desktop_h264_in_process";
  const Instant start = Clock::now();
  if (!wn::capture_desktop_ready()) {
    return fail_row(kName, start, "interactive Default desktop unavailable; unlock the notebook");
  }
  auto capture = wn::GdiCapture::open(720, std::nullopt, false);
  if (!capture) {
    return fail_row(kName, start, capture.error().display());
  }
  // The size comes from the opened capture, not from the requested 720, so that the encoder and
  // the checked frame match the pixels that grab delivers.
  const std::uint32_t w = (*capture)->output_width(), h = (*capture)->output_height();
  auto policy = with_rate(2'600'000, 30);
  if (!policy) {
    return fail_row(kName, start, policy.error());
  }
  // Run separately from the encoder below, for the report. An empty choice does not fail this
  // check by itself; opening the encoder decides.
  auto n = negotiate_h264_input(w, h, *policy);
  if (!n) {
    return fail_row(kName, start, n.error());
  }
  auto encoder = open_h264_encoder(w, h, *policy);
  if (!encoder) {
    return fail_row(kName, start, encoder.error());
  }
  auto pixels = (*capture)->grab(false);
  if (!pixels) {
    return fail_row(kName, start, pixels.error().display());
  }
  auto length = encode_key_unit(*encoder, *pixels, 1, w, h);
  if (!length) {
    return fail_row(kName, start, length.error());
  }
  return pass_row(
      kName, start,
      Value::object({{"dimensions", size_pair(w, h)},
                     {"layout", Value::string(std::string(layout_name(encoder->input_format())))},
                     {"encoded_bytes", Value::integer(std::uint64_t{*length})},
                     {"negotiation", negotiation_to_json(*n)}}));
}

CaseRow check_hevc_hardware_probe() {
  constexpr std::string_view kName = "hevc_hardware_probe";
  const Instant start = Clock::now();
  // Stays empty when display 0 is missing or has no area; cap_capture_size is then called without
  // a size and still supplies the one to probe.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> primary;
  if (auto rect = wn::display_rect(0); rect && rect->width > 0 && rect->height > 0) {
    primary = std::make_pair(rect->width, rect->height);
  }
  const auto [w, h] = wn::cap_capture_size(primary);
  // The probe runs on its own thread; nothing waits for it beyond the limit,
  // and a late result is dropped with the thread.
  auto result = std::make_shared<std::promise<wn::HevcProbeReport>>();
  // The future is taken before the thread starts, so this side never touches the promise while the
  // thread may be setting it. Shared ownership keeps the promise alive for a probe that finishes
  // after this function has returned.
  std::future<wn::HevcProbeReport> arrived = result->get_future();
  try {
    // The lambda holds copies, since this function may return first and its locals would be gone.
    // The init-captures are needed because C++17 lambdas cannot capture structured bindings by
    // name.
    base::spawn_named("hevc-probe", [result, w = w, h = h] {
      // An exception leaving a thread's function would terminate the whole process, so it stops
      // here.
      try {
        result->set_value(wn::probe_hevc_encoder(wn::system_transforms(), w, h));
      } catch (...) {
      }
    }).detach();
  } catch (...) {
    return fail_row(kName, start, "hevc_fail_timeout: the encoder did not finish in time");
  }
  if (arrived.wait_for(kProbeLimit) != std::future_status::ready) {
    return fail_row(kName, start, "hevc_fail_timeout: the encoder did not finish in time");
  }
  wn::HevcProbeReport report;
  try {
    report = arrived.get();
  } catch (...) {
    return fail_row(kName, start, "hevc_fail_timeout: the encoder did not finish in time");
  }
  // Unit k takes the k-th recorded encode time, or none when fewer were recorded.
  std::vector<float> times;
  // Skipped or failed measurements are NaN and drop out, which closes the gaps: {NaN, 12, 15}
  // becomes {12, 15}.
  for (float t : report.latencies) {
    if (!std::isnan(t)) {
      times.push_back(t);
    }
  }
  Value::Array units;
  std::size_t k = 0;
  // Empty slots are passed over without advancing k. With slots {A, empty, B} and times {12, 15},
  // A gets 12 and B gets 15; with only one time, B's "ms" is null.
  for (const auto& unit : report.slots) {
    if (unit.empty()) {
      continue;
    }
    units.push_back(Value::object({{"bytes", Value::integer(std::uint64_t{unit.size()})},
                                   {"nal_types", nal_types(wn::detect_hevc_framing(unit).types)},
                                   {"ms", k < times.size() ? float_number(times[k]) : Value()}}));
    ++k;
  }
  // The row passes whenever the probe reported in time, whatever it found. A missing hardware
  // encoder or a failed stage appears in the metadata, not as a failed check.
  return pass_row(
      kName, start,
      Value::object(
          {{"size", size_pair(w, h)},
           {"reasons", strings(wn::hevc_probe_tags(report))},
           {"hardware_encoders", Value::integer(std::uint64_t{report.hardware_count})},
           {"software_encoder", Value::boolean(report.software_present)},
           {"failed_stage", report.stage ? Value::string(*report.stage) : Value()},
           {"header_nal_types", nal_types(wn::detect_hevc_framing(report.sequence_header).types)},
           {"units", Value::array(std::move(units))}}));
}

}  // namespace ostrel::agent::diagnostics
