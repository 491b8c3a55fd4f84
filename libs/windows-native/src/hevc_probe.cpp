#include "ostrel/windows-native/hevc_probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/registry_store.hpp"
#include "ostrel/platform/screen_capture.hpp"

namespace ostrel::windows_native {

namespace {

bool has(const std::vector<std::uint8_t>& v, std::uint8_t t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

std::optional<std::vector<std::uint8_t>> annexb_nal_types(ByteView b) {
  if (!(b.size() >= 3 && b[0] == 0 && b[1] == 0 &&
        (b[2] == 1 || (b.size() >= 4 && b[2] == 0 && b[3] == 1)))) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> types;
  for (std::size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      types.push_back(static_cast<std::uint8_t>((b[i + 3] >> 1) & 0x3f));
    }
  }
  return types;
}

std::optional<std::vector<std::uint8_t>> length_prefixed_nal_types(ByteView b) {
  if (b.empty()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> types;
  std::size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 5) {
      return std::nullopt;
    }
    const std::size_t len = (std::size_t{b[pos]} << 24) | (std::size_t{b[pos + 1]} << 16) |
                            (std::size_t{b[pos + 2]} << 8) | b[pos + 3];
    pos += 4;
    if (len == 0 || len > b.size() - pos) {
      return std::nullopt;
    }
    types.push_back(static_cast<std::uint8_t>((b[pos] >> 1) & 0x3f));
    pos += len;
  }
  return types;
}

std::vector<std::uint8_t> types_either_way(ByteView b) {
  if (auto t = annexb_nal_types(b)) {
    return *t;
  }
  if (auto t = length_prefixed_nal_types(b)) {
    return *t;
  }
  return {};
}

const char* const kStages[] = {"sample", "runtime",     "enum",       "activate", "unlock",
                               "codec",  "output_type", "input_type", "events",   "start",
                               "encode", "output",      "timeout"};

}  // namespace

HevcProbeReport probe_hevc_encoder(TransformSource& source, std::uint32_t w, std::uint32_t h) {
  HevcProbeReport r;
  if (w < 64 || h < 64 || w % 2 != 0 || h % 2 != 0) {
    r.stage = "sample";
    return r;
  }
  auto list = source.enum_hardware(true);
  if (!list) {
    r.stage = "enum";
    return r;
  }
  r.hardware_count = static_cast<std::uint32_t>(list->size());
  r.software_present = source.software_hevc_listed();
  if (list->empty()) {
    return r;
  }
  auto t = list->front().activate();
  if (!t) {
    r.stage = "activate";
    return r;
  }
  Transform& tr = **t;
  if (tr.set_async_unlock() != kOk) {
    r.stage = "unlock";
    return r;
  }
  (void)tr.set_low_latency_attribute();
  r.low_latency = tr.set_property(CodecProperty::LowLatency, 1) == kOk;
  const HResult rc = tr.set_property(CodecProperty::RateControlMode, 3);
  auto back = tr.get_property(CodecProperty::RateControlMode);
  r.qp_mode = rc == kOk && back && *back == 3;
  if (!r.qp_mode) {
    (void)tr.set_property(CodecProperty::RateControlMode, 0);
  }
  if (tr.set_property(CodecProperty::GopSize, 0xFFFFFFFFu) != kOk) {
    (void)tr.set_property(CodecProperty::GopSize, 3600);
  }
  (void)tr.set_property(CodecProperty::DefaultBPictureCount, 0);
  OutputType out{true, w, h, 30, 8'000'000, 1, std::nullopt};
  if (tr.set_output_type(out) != kOk) {
    r.stage = "output_type";
    return r;
  }
  bool input = false;
  for (std::uint32_t i = 0; i < 32 && !input; ++i) {
    auto type = tr.input_available_type(i);
    if (!type) {
      break;
    }
    if (type->subtype == Subtype::NV12) {
      type->width = w;
      type->height = h;
      type->frame_rate = 30;
      input = tr.set_input_type(*type) == kOk;
    }
  }
  if (!input) {
    InputType type{Subtype::NV12, w, h, 30, true};
    if (tr.set_input_type(type) != kOk) {
      r.stage = "input_type";
      return r;
    }
  }
  if (!tr.event_driven()) {
    r.stage = "events";
    return r;
  }
  if (tr.process_message(TransformMessage::BeginStreaming) != kOk ||
      tr.process_message(TransformMessage::StartOfStream) != kOk) {
    r.stage = "start";
    return r;
  }
  if (r.qp_mode) {
    r.qp_set = tr.set_property(CodecProperty::EncodeQp, 28) == kOk;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> input_at(30);
  std::uint32_t highest = 0;
  bool any = false;
  auto record = [&](OutputSample& s) {
    std::uint32_t slot;
    if (s.time && (*s.time + 166'666) / 333'333 < 30) {
      slot = static_cast<std::uint32_t>((*s.time + 166'666) / 333'333);
    } else {
      slot = any ? std::min<std::uint32_t>(highest + 1, 29) : 0;
    }
    if (r.slots[slot].empty()) {
      r.latencies[slot] =
          std::chrono::duration<float, std::milli>(Clock::now() - input_at[slot]).count();
    }
    r.slots[slot].insert(r.slots[slot].end(), s.data.begin(), s.data.end());
    highest = any ? std::max(highest, slot) : slot;
    any = true;
  };
  auto drain = [&](bool& got) -> bool {
    std::optional<OutputSample> s;
    const HResult pr = tr.process_output(s);
    if (pr == kOk && s) {
      record(*s);
      got = true;
      return true;
    }
    if (pr == kStreamChange) {
      return tr.renegotiate_output_type() == kOk;
    }
    return pr == kNeedMoreInput || pr == kOk;
  };
  std::uint32_t pending = 0;
  const std::size_t size = std::size_t{w} * h * 3 / 2;
  for (std::uint32_t n = 0; n < 30 && !r.stage; ++n) {
    Bytes frame(size);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        static constexpr std::uint8_t kLevels[4] = {16, 80, 160, 235};
        std::uint8_t v = kLevels[((x + 8 * n) / 16 + y / 16) % 4];
        if ((x & 1) != (y & 1)) {
          v ^= 8;
        }
        frame[std::size_t{y} * w + x] = v;
      }
    }
    for (std::size_t i = std::size_t{w} * h; i < size; i += 2) {
      frame[i] = 112;
      frame[i + 1] = 144;
    }
    if (n == 15) {
      (void)tr.set_property(CodecProperty::ForceKeyFrame, 1);
    }
    if (r.qp_set) {
      (void)tr.set_property(CodecProperty::EncodeQp, 28);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    auto event = [&]() -> std::optional<std::uint32_t> {
      while (true) {
        auto e = tr.next_event();
        if (e) {
          return *e;
        }
        if (e.error() != kNoEventsAvailable) {
          r.stage = "encode";
          return std::nullopt;
        }
        if (Clock::now() > deadline) {
          r.stage = "timeout";
          return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    };
    while (pending == 0 && !r.stage) {
      auto e = event();
      if (!e) {
        break;
      }
      if (*e == kEventNeedInput) {
        ++pending;
      } else if (*e == kEventHaveOutput) {
        bool got = false;
        if (!drain(got)) {
          r.stage = "output";
        }
      }
    }
    if (r.stage) {
      break;
    }
    input_at[n] = Clock::now();
    if (tr.process_input(frame, n * 333'333ull, 333'333, std::nullopt) != kOk) {
      r.stage = "encode";
      break;
    }
    --pending;
    bool got = false;
    while (!got && !r.stage) {
      auto e = event();
      if (!e) {
        break;
      }
      if (*e == kEventNeedInput) {
        ++pending;
      } else if (*e == kEventHaveOutput && !drain(got)) {
        r.stage = "output";
      }
    }
  }
  (void)tr.process_message(TransformMessage::Flush);
  (void)tr.process_message(TransformMessage::EndStreaming);
  if (r.stage) {
    return r;
  }
  if (auto head = tr.sequence_header(); head && !head->empty() && head->size() <= 65536) {
    r.sequence_header = *head;
  }
  return r;
}

std::optional<std::string> hevc_latency_tag(const std::vector<float>& latencies) {
  std::vector<float> finite;
  for (std::size_t i = 1; i < latencies.size(); ++i) {
    if (std::isfinite(latencies[i])) {
      finite.push_back(latencies[i]);
    }
  }
  if (finite.empty()) {
    return std::nullopt;
  }
  std::sort(finite.begin(), finite.end());
  const float m = finite[finite.size() / 2];
  if (m < 5) {
    return "hevc_ms_lt5";
  }
  if (m < 10) {
    return "hevc_ms_5_10";
  }
  if (m < 20) {
    return "hevc_ms_10_20";
  }
  return "hevc_ms_20plus";
}

HevcProbeTags hevc_probe_tags(const HevcProbeReport& r) {
  auto stage_tag = [&]() {
    for (const char* s : kStages) {
      if (*r.stage == s) {
        return std::string("hevc_fail_") + s;
      }
    }
    return std::string("hevc_fail_other");
  };
  if (r.hardware_count == 0) {
    if (r.stage) {
      return {stage_tag()};
    }
    return {r.software_present ? "hevc_sw_only" : "hevc_none"};
  }
  HevcProbeTags tags;
  if (r.stage) {
    tags.push_back(stage_tag());
  } else {
    tags.push_back(r.qp_mode && r.qp_set ? "hevc_hw_ok_qp" : "hevc_hw_ok_noqp");
  }
  if (!r.low_latency) {
    tags.push_back("hevc_lowlat_off");
  }
  if (r.stage) {
    return tags;
  }
  if (auto l = hevc_latency_tag(r.latencies)) {
    tags.push_back(*l);
  }
  if (r.slots[0].empty()) {
    return tags;
  }
  const FramingResult f = detect_hevc_framing(r.slots[0]);
  tags.push_back(f.framing == HevcFraming::AnnexB           ? "hevc_annexb"
                 : f.framing == HevcFraming::LengthPrefixed ? "hevc_length_prefixed"
                                                            : "hevc_format_unknown");
  const auto header = types_either_way(r.sequence_header);
  auto all_ps = [](const std::vector<std::uint8_t>& t) {
    return has(t, 32) && has(t, 33) && has(t, 34);
  };
  tags.push_back(all_ps(f.types)  ? "hevc_ps_inband"
                 : all_ps(header) ? "hevc_ps_header"
                                  : "hevc_ps_missing");
  tags.push_back(has(f.types, 19) || has(f.types, 20) ? "hevc_first_idr"
                 : has(f.types, 21)                   ? "hevc_first_cra"
                                                      : "hevc_first_other");
  if (!r.slots[15].empty()) {
    const auto t15 = types_either_way(r.slots[15]);
    tags.push_back(has(t15, 19) || has(t15, 20) ? "hevc_force_idr"
                   : has(t15, 21)               ? "hevc_force_cra"
                                                : "hevc_force_none");
  }
  return tags;
}

bool hevc_probe_passed(const HevcProbeTags& tags) {
  auto in = [&](const char* t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  return in("hevc_hw_ok_qp") && in("hevc_annexb") && in("hevc_ps_inband") && in("hevc_first_idr") &&
         in("hevc_force_idr") && (in("hevc_ms_lt5") || in("hevc_ms_5_10") || in("hevc_ms_10_20"));
}

FramingResult detect_hevc_framing(ByteView bytes) {
  if (auto t = annexb_nal_types(bytes)) {
    return {HevcFraming::AnnexB, *t};
  }
  if (auto t = length_prefixed_nal_types(bytes)) {
    return {HevcFraming::LengthPrefixed, *t};
  }
  return {};
}

std::pair<std::uint32_t, std::uint32_t> cap_capture_size(
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  if (!size || size->first < 64 || size->second < 64) {
    return {2160, 1440};
  }
  const double scale = std::min({2560.0 / size->first, 1440.0 / size->second, 1.0});
  auto side = [scale](std::uint32_t v) {
    auto s = static_cast<std::uint32_t>(v * scale);
    s &= ~1u;
    return std::max<std::uint32_t>(s, 64);
  };
  return {side(size->first), side(size->second)};
}

std::string format_hevc_probe_line(const HevcProbeTags& tags) {
  std::string line = "hevc";
  for (const auto& t : tags) {
    line += " " + t;
  }
  if (tags.empty()) {
    line += " ";
  }
  return line;
}

HevcProbeTags parse_hevc_probe_line(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() >= 5 && line.compare(0, 5, "hevc ") == 0) {
      HevcProbeTags tags;
      std::istringstream words(line.substr(5));
      std::string w;
      while (words >> w && tags.size() < 16) {
        tags.push_back(w);
      }
      return tags;
    }
  }
  return {};
}

int run_hevc_probe_child() {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (auto conn = platform::XConnection::open()) {
    if (auto r = conn->screen_rect(0)) {
      size = std::make_pair(r->width, r->height);
    }
  }
  const auto [w, h] = cap_capture_size(size);
  const HevcProbeTags tags = hevc_probe_tags(probe_hevc_encoder(system_transforms(), w, h));
  const std::string line = format_hevc_probe_line(tags) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

std::optional<HevcProbeTags> spawn_hevc_probe(const std::atomic<bool>& busy,
                                              std::chrono::milliseconds limit,
                                              std::optional<std::filesystem::path> program) {
  if (!program) {
    program = platform::current_executable_path();
  }
  if (!program) {
    return HevcProbeTags{"hevc_fail_spawn"};
  }
  platform::SpawnOptions opts;
  opts.program = *program;
  opts.args = {"--hevc-probe"};
  for (const char* name : {"DISPLAY", "HOME", "PATH", "XDG_CONFIG_HOME", "OSTREL_HEVC"}) {
    if (const char* v = std::getenv(name)) {
      opts.env.push_back(std::string(name) + "=" + v);
    }
  }
  opts.pipe_stdout = true;
  opts.discard_stderr = true;
  auto child = platform::spawn_process(opts);
  if (!child) {
    return HevcProbeTags{"hevc_fail_spawn"};
  }
  platform::assign_to_job_object(*child);
  struct Channel {
    std::mutex m;
    bool closed = false;
    std::string text;
  };
  auto ch = std::make_shared<Channel>();
  const int fd = child->stdout_pipe().release();
  std::thread reader = base::spawn_named("hevc-probe-output", [ch, fd] {
    std::string text;
    char buf[512];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(ch->m);
    ch->text = std::move(text);
    ch->closed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<HevcProbeTags> result;
  while (true) {
    bool closed = false;
    std::string text;
    {
      std::lock_guard<std::mutex> lock(ch->m);
      closed = ch->closed;
      text = ch->text;
    }
    if (closed) {
      child->wait();
      HevcProbeTags tags = parse_hevc_probe_line(text);
      result = tags.empty() ? HevcProbeTags{"hevc_fail_crash"} : tags;
      break;
    }
    if (busy.load()) {
      child->terminate(0);
      child->wait();
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->terminate(0);
      child->wait();
      result = HevcProbeTags{"hevc_fail_timeout"};
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  reader.join();
  return result;
}

std::optional<std::string> gpu_adapter_fingerprint(const std::filesystem::path& drm) {
  std::error_code ec;
  std::vector<std::string> entries;
  auto read_hex = [](const std::filesystem::path& p) -> std::optional<std::uint64_t> {
    std::ifstream in(p);
    std::string s;
    if (!(in >> s)) {
      return std::nullopt;
    }
    try {
      return std::stoull(s, nullptr, 16);
    } catch (...) {
      return std::nullopt;
    }
  };
  for (const auto& e : std::filesystem::directory_iterator(drm, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) {
      continue;
    }
    const auto dev = e.path() / "device";
    auto vendor = read_hex(dev / "vendor");
    auto device = read_hex(dev / "device");
    if (!vendor || !device) {
      continue;
    }
    const std::uint64_t sub = (read_hex(dev / "subsystem_device").value_or(0) << 16) |
                              read_hex(dev / "subsystem_vendor").value_or(0);
    const std::uint64_t rev = read_hex(dev / "revision").value_or(0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04llx:%04llx:%08llx:%02llx:%016llx",
                  static_cast<unsigned long long>(*vendor & 0xffff),
                  static_cast<unsigned long long>(*device & 0xffff),
                  static_cast<unsigned long long>(sub & 0xffffffff),
                  static_cast<unsigned long long>(rev & 0xff), 0ull);
    entries.emplace_back(buf);
  }
  if (entries.empty()) {
    return std::nullopt;
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& s : entries) {
    out += (out.empty() ? "" : ",") + s;
  }
  return out;
}

bool hevc_disabled_in_registry() {
  const char* machine = std::getenv("OSTREL_MACHINE_REGISTRY");
  platform::RegistryStore lm(machine != nullptr ? machine : "/etc/ostrel/registry.json");
  if (auto v = lm.get_dword("HKLM\\SOFTWARE\\ostrel", "Hevc"); v && *v == 0) {
    return true;
  }
  const platform::RegistryStore cu = platform::RegistryStore::current_user();
  auto v = cu.get_dword("HKCU\\SOFTWARE\\ostrel", "Hevc");
  return v && *v == 0;
}

bool hevc_switch_allowed(bool allowed) {
  if (!allowed) {
    return false;
  }
  if (const char* v = std::getenv("OSTREL_HEVC"); v != nullptr && std::string_view(v) == "0") {
    return false;
  }
  return !hevc_disabled_in_registry();
}

}  // namespace ostrel::windows_native
