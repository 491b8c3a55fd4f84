// The whole session's two timings, all real on loopback: the local support
// service over TLS, the host's `ostrel stream-network` (the real executable
// and its capture helper) on an Xvfb display (1920 × 1080, and 1280 × 720 for
// the glass-to-glass figures too), and the supporter's session thread in
// this process (direct path).
//
// - ConnectToFirstPicture: from the connect request (the session thread
//   starts) to the first decoded picture in the session hub. The test host
//   serves one pending session, so it is started once the request is
//   pending; its start, sign-in and consent are inside the figure, but they
//   take well under 0.1 s: the figure is what a real session pays from its
//   consent on (host_approved), plus that. The counters are the steps'
//   instants in milliseconds after the request, written by both processes
//   (OSTREL_SESSION_MARKS): host_spawned (the test starts the host),
//   host_signed_in, host_pending_seen, host_approved, viewer_consent_seen
//   (the supporter's consent poll, once a second), viewer_offer_posted,
//   host_offer_seen (the host's signaling poll, every 2 s), host_answer_-
//   published, host_peer_thread_started, viewer_answer_seen (polled every
//   250 ms), viewer_answer_applied, viewer_connected (ICE and DTLS),
//   host_helper_starting / host_helper_started (the capture helper, at the
//   first frame request), host_permit_sent (its hello came), host_unit (the
//   first access unit handed to the peer; host_grab the capture of its
//   frame), viewer_unit (received), viewer_decoding (the decoder thread
//   takes it), viewer_picture (decoded). The waits the rules fix are reported apart:
//   wait_consent_poll_ms (approval to the supporter's consent poll),
//   wait_signaling_poll_ms (offer posted to the host's signaling poll),
//   wait_answer_poll_ms (answer published to the supporter's answer poll),
//   their sum waits_ms, and own_work_ms: approval to picture less the waits.
// - GlassToGlass: the root window is painted a new colour and the time runs
//   until the viewer's decoded picture shows it (capture, convert, encode,
//   packetize, network, depacketize, decode, convert, plus the wait for the
//   host's next capture pass and this program's 1 ms polling). Its stages,
//   medians over the markers: change_to_grab_ms (from the paint to the
//   capture helper's grab of the frame that showed it: the wait for its
//   pass), grab_to_unit_ms (grab, convert, encode, the pipe, to the host's
//   video source handing the unit to the peer), unit_to_received_ms (pacing,
//   packetize, SRTP, loopback, depacketize, the supporter loop's pass: the
//   moment the last packet leaves is not marked, so sending and crossing are
//   one stage), received_to_decoded_ms (the decoder queue, decode, RGBA; split
//   into received_to_taken_ms, the queue to the decoder thread, and
//   taken_to_decoded_ms, decode and RGBA) and seen_after_ms (this program's
//   polling); until_host_unit_ms is the first two together. Each stage
//   also has its 90th percentile (<stage>_p90), and tail_<stage> is its
//   mean over the markers at or above the total's 90th percentile (tail_ms
//   their total), so the figures say which stage makes the slow tenth. A
//   grab that began before the paint but showed it (the X server answered
//   it after the paint) counts from the paint. OSTREL_GLASS_SAMPLES set:
//   every marker's stages on stderr. The third case paints the colour with
//   three dashed lines across the screen: the encoder's scroll search looks
//   in nine parts of the picture for a row with some detail and, on a
//   picture of one colour, reads every row of each before it gives up, so
//   the plain marker is its slowest case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "child_lines.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "viewer/session_wrapper.hpp"
#include "viewer/viewer_services.hpp"

// Last: Xlib's macros would clash with the names above.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "correct horse battery";

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

struct World {
  testing::SupportService service;
  testing::TempDir dir;
  std::filesystem::path marks = dir / "marks.txt";
  int rounds = 0;
  World() {
    service.trust_in_environment();
    // Both processes write their steps' instants here (before the first mark).
    ::setenv("OSTREL_SESSION_MARKS", marks.c_str(), 1);
  }
};

World& world() {
  // Ends at exit: the service stops, the folder goes.
  static World w;
  return w;
}

// One display of each size, started when first asked for (none if Xvfb
// cannot start).
testing::Xvfb* display(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<testing::Xvfb>> displays;
  auto& d = displays[{width, height}];
  if (!d) {
    d = testing::Xvfb::start(width, height);
  }
  return d.get();
}

// One step's instant: "<name> <value> <steady ns>".
struct Mark {
  std::string name;
  std::uint64_t value = 0;
  Clock::time_point at;
};

// The marks written since `since` (the file only grows).
std::vector<Mark> read_marks(Clock::time_point since) {
  std::vector<Mark> out;
  std::ifstream in(world().marks);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mark m;
    long long ns = 0;
    if (fields >> m.name >> m.value >> ns) {
      m.at = Clock::time_point(std::chrono::nanoseconds(ns));
      if (m.at >= since) {
        out.push_back(std::move(m));
      }
    }
  }
  return out;
}

// The first instant of each step.
std::map<std::string, Clock::time_point> first_marks(const std::vector<Mark>& marks) {
  std::map<std::string, Clock::time_point> first;
  for (const Mark& m : marks) {
    first.emplace(m.name, m.at);
  }
  return first;
}

// The instant of the step `name` with that value, if written.
std::optional<Clock::time_point> mark_of(const std::vector<Mark>& marks, std::string_view name,
                                         std::uint64_t value) {
  for (const Mark& m : marks) {
    if (m.name == name && m.value == value) {
      return m.at;
    }
  }
  return std::nullopt;
}

// One supporter's session against one host: a new device and account each
// time, the supporter's thread started at construction.
class Session {
 public:
  explicit Session(testing::Xvfb& xvfb) : xvfb_(xvfb) {
    World& w = world();
    const std::string n = std::to_string(++w.rounds);
    device_ = "dev-b" + n;
    const std::string org = "org-b" + n;
    const std::string email = "b" + n + "@example.test";
    identity_ = w.dir / ("id" + n);
    home_ = w.dir / ("home" + n);
    std::filesystem::create_directories(home_);
    (void)local_stores::create_device_key(identity_);
    auto key = local_stores::load_device_key(identity_);
    w.service.seed(
        {{"devices",
          {{{"id", device_},
            {"organization_id", org},
            {"name", "Host PC"},
            {"public_key", local_stores::device_public_key_b64(*key)}}}},
         {"accounts", {{{"email", email}, {"password", kPassword}, {"organization_ids", {org}}}}}});
    (void)local_stores::save_binding(identity_,
                                     local_stores::Binding{org, device_, w.service.https_origin()});
    trust_ = w.dir / "trust.json";
    write_file(trust_, signaling::make_signing_key_document(w.service.https_origin(),
                                                            w.service.lease_public_key()));
    profile_ = w.dir / "profile.json";
    write_file(
        profile_,
        R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": "loopback", "peer_ips": ["127.0.0.1"],)"
        R"( "relay_ips": ["127.0.0.1"]}})");
    auto client =
        controller_client::login_with_password(w.service.https_origin(), email, kPassword, "", "");
    if (!client) {
      return;
    }
    ViewerSessionParams params;
    params.target_device_id = device_;
    params.peer_name = "remote";
    params.peer_keys_path = home_ / "peer-keys.json";
    params.outgoing_queue_path = home_ / "controller-outgoing.json";
    params.share_folder = home_ / "received";
    std::filesystem::create_directories(*params.share_folder);
    std::filesystem::create_directories(*params.share_folder);
    params.hub = hub_;
    params.services = controller_services(std::move(*client));
    params.env.media_worker = false;
    stop_ = params.stop;
    requested_ = Clock::now();
    thread_ = std::thread([p = std::move(params)]() mutable { run_power_reconnect(p); });
  }
  ~Session() {
    stop_->store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the host once the request is pending.
  bool start_host() {
    World& w = world();
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
      const auto model = w.service.model();
      for (const auto& s : model["sessions"]) {
        if (s.value("target_device_id", "") == device_) {
          host_ = std::make_unique<test::ChildLines>(
              (testing::binary_dir() / "apps" / "agent" / "ostrel").string(),
              std::vector<std::string>{"stream-network", w.service.https_origin(),
                                       identity_.string(), s["session_id"].get<std::string>(),
                                       trust_.string(), profile_.string(), "direct"},
              std::vector<std::string>{"DISPLAY=" + xvfb_.display(),
                                       "SSL_CERT_FILE=" + w.service.ca_file().string(),
                                       "OSTREL_SESSION_MARKS=" + w.marks.string()});
          host_spawned_ = Clock::now();
          return host_->started();
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The first decoded picture, or none within the limit.
  std::optional<SharedPicture> wait_picture(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto p = hub_->latest_picture()) {
        return p;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  ViewerShared& hub() { return *hub_; }
  Clock::time_point requested() const { return requested_; }
  Clock::time_point host_spawned() const { return host_spawned_; }
  std::string host_log() const { return host_ ? host_->log() : std::string(); }

 private:
  testing::Xvfb& xvfb_;
  std::shared_ptr<ViewerShared> hub_ = ViewerShared::create();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
  std::unique_ptr<test::ChildLines> host_;
  std::string device_;
  std::filesystem::path identity_, home_, trust_, profile_;
  Clock::time_point requested_;
  Clock::time_point host_spawned_;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void ConnectToFirstPicture(benchmark::State& state) {
  testing::Xvfb* xvfb = display(1920, 1080);
  if (xvfb == nullptr) {
    state.SkipWithError("Xvfb is needed");
    return;
  }
  for (auto _ : state) {
    Session s(*xvfb);
    if (!s.start_host()) {
      state.SkipWithError("the session never became pending");
      return;
    }
    const auto picture = s.wait_picture(60s);
    if (!picture) {
      state.SkipWithError(("no picture: " + s.host_log()).c_str());
      return;
    }
    state.SetIterationTime(seconds(Clock::now() - s.requested()));
    // The steps' instants, in milliseconds after the request.
    const auto marks = first_marks(read_marks(s.requested()));
    const auto at = [&](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(t - s.requested()).count();
    };
    state.counters["host_spawned"] = at(s.host_spawned());
    for (const char* name : {"host_signed_in",
                             "host_pending_seen",
                             "host_approved",
                             "viewer_consent_seen",
                             "viewer_offer_posted",
                             "host_offer_seen",
                             "host_answer_published",
                             "viewer_answer_seen",
                             "viewer_answer_applied",
                             "host_peer_thread_started",
                             "host_helper_started_ahead",
                             "host_helper_starting",
                             "host_helper_started",
                             "host_permit_sent",
                             "host_grab",
                             "viewer_path_selected",
                             "viewer_connected",
                             "host_unit",
                             "viewer_unit",
                             "viewer_decoding",
                             "viewer_picture"}) {
      if (auto it = marks.find(name); it != marks.end()) {
        state.counters[name] = at(it->second);
      }
    }
    // The waits the session rules fix, and the work that is left: from the
    // host's approval (the test host's start and consent before it are the
    // test's) to the picture, less the three waits.
    const auto span = [&](const char* from, const char* to) -> std::optional<double> {
      const auto a = marks.find(from), b = marks.find(to);
      if (a == marks.end() || b == marks.end() || b->second < a->second) {
        return std::nullopt;
      }
      return std::chrono::duration<double, std::milli>(b->second - a->second).count();
    };
    const auto consent = span("host_approved", "viewer_consent_seen");
    const auto signaling = span("viewer_offer_posted", "host_offer_seen");
    const auto answer = span("host_answer_published", "viewer_answer_seen");
    const auto whole = span("host_approved", "viewer_picture");
    if (consent && signaling && answer && whole) {
      state.counters["wait_consent_poll_ms"] = *consent;
      state.counters["wait_signaling_poll_ms"] = *signaling;
      state.counters["wait_answer_poll_ms"] = *answer;
      state.counters["waits_ms"] = *consent + *signaling + *answer;
      state.counters["own_work_ms"] = *whole - (*consent + *signaling + *answer);
    }
  }
}
BENCHMARK(ConnectToFirstPicture)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

struct Rgb {
  int r, g, b;
};

bool shows(const SharedPicture& p, const Rgb& c) {
  if (!p.rgba || p.width == 0 || p.height == 0) {
    return false;
  }
  const std::size_t at = ((p.height / 2) * p.width + p.width / 2) * 4;
  if (at + 2 >= p.rgba->size()) {
    return false;
  }
  const auto& px = *p.rgba;
  const std::size_t red = p.bgra ? at + 2 : at;
  const std::size_t blue = p.bgra ? at : at + 2;
  const auto near = [](int a, int b) { return a > b - 48 && a < b + 48; };
  return near(px[red], c.r) && near(px[at + 1], c.g) && near(px[blue], c.b);
}

// Args: the display's width and height, and whether the new colour comes
// with a little detail (three dashed lines across the screen). `settle`:
// how long markers run unmeasured after the warm-up.
void glass_to_glass(benchmark::State& state, std::chrono::seconds settle) {
  testing::Xvfb* xvfb = display(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (xvfb == nullptr) {
    state.SkipWithError("Xvfb is needed");
    return;
  }
  Session s(*xvfb);
  if (!s.start_host() || !s.wait_picture(60s)) {
    state.SkipWithError(("no session: " + s.host_log()).c_str());
    return;
  }
  Display* d = XOpenDisplay(xvfb->display().c_str());
  if (d == nullptr) {
    state.SkipWithError("cannot open the display");
    return;
  }
  const Window root = DefaultRootWindow(d);
  const bool detail = state.range(2) != 0;
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  GC gc = XCreateGC(d, root, 0, nullptr);
  std::vector<XRectangle> dashes;
  for (const int row : {height * 5 / 18, height * 29 / 54, height * 13 / 18}) {
    for (int x = 0; x < width; x += 12) {
      dashes.push_back(XRectangle{static_cast<short>(x), static_cast<short>(row), 6, 2});
    }
  }
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
  std::size_t n = 0;
  std::vector<double> samples;
  struct Seen {
    Clock::time_point drawn, seen;
    std::uint64_t sequence;
  };
  std::vector<Seen> seen_list;
  // Paints the next colour and waits until the viewer's picture shows it.
  const auto mark = [&]() -> std::optional<Seen> {
    const Rgb c = colours[n++ % std::size(colours)];
    XSetWindowBackground(d, root,
                         (static_cast<unsigned long>(c.r) << 16) |
                             (static_cast<unsigned long>(c.g) << 8) |
                             static_cast<unsigned long>(c.b));
    XClearWindow(d, root);
    if (detail) {
      // Three dashed lines in the opposite colour, away from the middle
      // row the check reads.
      XSetForeground(d, gc,
                     (static_cast<unsigned long>(255 - c.r) << 16) |
                         (static_cast<unsigned long>(255 - c.g) << 8) |
                         static_cast<unsigned long>(255 - c.b));
      XFillRectangles(d, root, gc, dashes.data(), static_cast<int>(dashes.size()));
    }
    XSync(d, False);
    const auto drawn = Clock::now();
    while (Clock::now() - drawn < 5s) {
      if (auto p = s.hub().latest_picture(); p && shows(*p, c)) {
        return Seen{drawn, Clock::now(), p->sequence};
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  };
  // Apart from the next marker, as a person's changes would be.
  const auto pause = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(17 * (n % 3) + 40));
  };
  // The first changes after the connect meet the host's switch from its
  // start size to the display's and the decoder's first pictures at that
  // size (its buffers made, some 46 ms at 1080p): the time to the first
  // picture is ConnectToFirstPicture's, so they are not counted here. Three
  // markers, and then until a picture has the display's size.
  for (int warm = 0; warm < 20; ++warm) {
    const auto w = mark();
    if (!w) {
      state.SkipWithError("the marker never reached the viewer");
      XFreeGC(d, gc);
      XCloseDisplay(d);
      return;
    }
    pause();
    const auto p = s.hub().latest_picture();
    if (warm >= 2 && p && p->width == static_cast<std::uint32_t>(state.range(0)) &&
        p->height == static_cast<std::uint32_t>(state.range(1))) {
      break;
    }
  }
  for (const auto end = Clock::now() + settle; Clock::now() < end;) {
    if (!mark()) {
      state.SkipWithError("the marker never reached the viewer");
      XFreeGC(d, gc);
      XCloseDisplay(d);
      return;
    }
    pause();
  }
  for (auto _ : state) {
    const auto seen = mark();
    if (!seen) {
      state.SkipWithError("the marker never reached the viewer");
      break;
    }
    seen_list.push_back(*seen);
    samples.push_back(seconds(seen->seen - seen->drawn));
    state.SetIterationTime(samples.back());
    pause();
  }
  XFreeGC(d, gc);
  XCloseDisplay(d);
  // One session serves every marker, so the median is taken here.
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2] * 1000;
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10] * 1000;
  }
  // Where the time goes, per marker: the picture that showed it is the
  // decoder's k-th, made of the k-th unit the viewer received and the k-th
  // the host's video source delivered (one unit per picture on loopback),
  // which the helper grabbed at that unit's grab mark.
  const auto marks = read_marks(s.requested());
  std::vector<Clock::time_point> pictures;
  for (const Mark& m : marks) {
    if (m.name == "viewer_picture") {
      pictures.push_back(m.at);
    }
  }
  std::map<std::string, std::vector<double>> parts;
  const auto ms = [](Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
  };
  // Each matched marker's stages, to say what the slowest tenth is made of.
  std::vector<std::pair<double, std::map<std::string, double>>> matched;
  for (const Seen& x : seen_list) {
    if (x.sequence == 0 || x.sequence > pictures.size()) {
      continue;
    }
    const auto picture = pictures[x.sequence - 1];
    const auto unit = mark_of(marks, "viewer_unit", x.sequence);
    const auto sent = mark_of(marks, "host_unit", x.sequence);
    const auto grab = mark_of(marks, "host_grab", x.sequence);
    if (!unit || !sent || !grab || *sent < x.drawn || *sent < *grab || *unit < *sent ||
        picture < *unit) {
      continue;
    }
    // A grab that began before the paint can still show it (the X server
    // answered it after the paint): such a grab counts from the paint.
    const auto grabbed = std::max(*grab, x.drawn);
    std::map<std::string, double> one;
    one["change_to_grab_ms"] = ms(grabbed - x.drawn);
    one["grab_to_unit_ms"] = ms(*sent - grabbed);
    one["until_host_unit_ms"] = ms(*sent - x.drawn);
    one["unit_to_received_ms"] = ms(*unit - *sent);
    one["received_to_decoded_ms"] = ms(picture - *unit);
    if (const auto taken = mark_of(marks, "viewer_decoding", x.sequence);
        taken && *taken >= *unit && picture >= *taken) {
      one["received_to_taken_ms"] = ms(*taken - *unit);
      one["taken_to_decoded_ms"] = ms(picture - *taken);
    }
    one["seen_after_ms"] = ms(x.seen - picture);
    for (const auto& [name, value] : one) {
      parts[name].push_back(value);
    }
    matched.emplace_back(ms(x.seen - x.drawn), std::move(one));
  }
  for (auto& [name, list] : parts) {
    std::sort(list.begin(), list.end());
    state.counters[name] = list[list.size() / 2];
    state.counters[name + "_p90"] = list[list.size() * 9 / 10];
  }
  // The markers at or above the 90th percentile: each stage's mean over
  // them, so the tail shows which stage grew.
  std::sort(matched.begin(), matched.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!matched.empty()) {
    const std::size_t from = matched.size() * 9 / 10;
    std::map<std::string, std::pair<double, int>> sums;
    for (std::size_t i = from; i < matched.size(); ++i) {
      sums["ms"].first += matched[i].first;
      ++sums["ms"].second;
      for (const auto& [name, value] : matched[i].second) {
        sums[name].first += value;
        ++sums[name].second;
      }
    }
    for (const auto& [name, sum] : sums) {
      state.counters["tail_" + name] = sum.first / sum.second;
    }
  }
  // OSTREL_GLASS_SAMPLES set: every matched marker's stages on stderr.
  if (std::getenv("OSTREL_GLASS_SAMPLES") != nullptr) {
    for (const auto& [total, one] : matched) {
      std::fprintf(stderr, "%dx%d total %.2f", static_cast<int>(state.range(0)),
                   static_cast<int>(state.range(1)), total);
      for (const auto& [name, value] : one) {
        std::fprintf(stderr, " %s %.2f", name.c_str(), value);
      }
      std::fprintf(stderr, "\n");
    }
  }
  state.counters["parts_matched"] = static_cast<double>(parts["seen_after_ms"].size());
}
// Both glass-to-glass benchmarks: 720p and 1080p with the plain marker, and
// 1080p with the dashed lines.
void glass_to_glass_cases(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720, 0})
      ->Args({1920, 1080, 0})
      ->Args({1920, 1080, 1})
      ->UseManualTime()
      ->Iterations(40)
      ->Unit(benchmark::kMillisecond);
}

void GlassToGlass(benchmark::State& state) {
  glass_to_glass(state, std::chrono::seconds(0));
}
BENCHMARK(GlassToGlass)->Apply(glass_to_glass_cases);

// The same once the session has run 10 s of markers: the host's rate has
// then risen from its start (2.6 Mbit/s, doubled as the quality controller
// allows), and the capture helper no longer holds the frame after a large
// unit for the unit's send time at that rate (a 28 KB unit at
// 2.6 Mbit/s: 88 ms, longer than the markers' spacing).
void GlassToGlassSettled(benchmark::State& state) {
  glass_to_glass(state, std::chrono::seconds(10));
}
BENCHMARK(GlassToGlassSettled)->Apply(glass_to_glass_cases);

}  // namespace
}  // namespace ostrel::agent
