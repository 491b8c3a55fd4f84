/*
 * Builds the two sides' folders and permissions, starts a session for each, and moves frames
 * between them by driving each running side in turn over an in-memory link. Time comes from one
 * manual clock that moves only as passes run, while the workers run on real threads, so waits are
 * bounded in real time. Each side's table outlives its sessions, which lets a restarted session
 * carry on from the same rows. The helpers at the end create, hash and check the files being
 * moved.
 */
#include "session_harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/state.hpp"

namespace ostrel::file_transfer::test {

VolumeProbes roomy_probes() {
  return VolumeProbes{
      [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1ull << 50); },
      [](const std::filesystem::path&) { return std::optional<std::string>("ext4"); },
      std::chrono::milliseconds(2000), true};
}

std::filesystem::path Side::queue_file() const {
  return transfers / (name == "host" ? "outgoing.json" : "controller-outgoing.json");
}

bool Side::has_usage(std::string_view event, std::string_view outcome) {
  return usage_count(event, outcome) > 0;
}

// An empty outcome matches every outcome of the event. The lock pairs with the one in the usage
// callback set by start().
std::size_t Side::usage_count(std::string_view event, std::string_view outcome) {
  std::lock_guard lock(mutex);
  std::size_t n = 0;
  for (const auto& [e, o] : usage) {
    if (e == event && (outcome.empty() || o == outcome)) {
      ++n;
    }
  }
  return n;
}

std::optional<TransferRow> Side::row(std::string_view key) {
  return transfer_table_row(*table, key);
}

std::vector<TransferRow> Side::rows() {
  return snapshot_transfer_state(*table).rows;
}

SessionPair::SessionPair(PairOptions options)
    : options_(options),
      root_("ostrel-xfer-pair"),
      clock_(std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(1700000000)))),
      link_(std::make_unique<MemoryTransferLink>(options.link_window)) {
  host_.name = "host";
  viewer_.name = "viewer";
  for (Side* s : {&host_, &viewer_}) {
    s->share = root_.path() / s->name / "share";
    s->transfers = root_.path() / s->name / "transfers";
    s->source = root_.path() / s->name / "source";
    std::filesystem::create_directories(s->source);
    std::filesystem::create_directories(s->share);
    std::filesystem::create_directories(s->transfers);
    s->permission = std::make_shared<SwitchPermission>(clock_);
  }
}

// Ends the sessions while both sides are still whole. A Side declares its mutex and lists after
// its session, so they would be destroyed first, and a callback during teardown would touch dead
// members.
SessionPair::~SessionPair() {
  host_.session.reset();
  viewer_.session.reset();
}

void SessionPair::start(bool host) {
  Side& s = side(host);
  // The old session ends before the new one begins on the same table and folders. If the begin
  // then fails, the side is left without a session.
  s.session.reset();
  TransferSessionOptions o;
  o.folder = s.share;
  o.peer = host ? "viewer-device" : "host-device";
  o.session = "session-1";
  if (options_.queue_files) {
    o.queue_file = s.queue_file();
  }
  o.permission = s.permission;
  o.role = host ? SessionRole::Host : SessionRole::Viewer;
  o.usage = [&s](std::string_view e, std::string_view outcome) {
    std::lock_guard lock(s.mutex);
    s.usage.emplace_back(e, outcome);
  };
  o.outcome_sink = [&s](const TransferEvent& e) {
    std::lock_guard lock(s.mutex);
    s.outcomes.push_back(e);
  };
  o.clock = clock_;
  o.random = &random_;
  o.probes = roomy_probes();
  o.tuning = options_.tuning;
  auto session = begin_transfer_session(std::move(o), s.table);
  if (!session) {
    throw std::runtime_error("begin_transfer_session failed");
  }
  s.session = std::move(*session);
  s.last_code = transfer_code::kOk;
}

void SessionPair::start_both() {
  start(true);
  start(false);
}

void SessionPair::stop(bool host) {
  side(host).session.reset();
}

// Sessions go before the link they were driven over. The new link is built from the window alone,
// so a tap or hold set on the old one does not carry over.
void SessionPair::new_link() {
  host_.session.reset();
  viewer_.session.reset();
  link_ = std::make_unique<MemoryTransferLink>(options_.link_window);
}

bool SessionPair::pump_once() {
  bool ok = true;
  const std::uint64_t frames = link_->frames_sent();
  for (Side* s : {&host_, &viewer_}) {
    if (!s->session) {
      continue;
    }
    TransferChannels& channels = s == &host_ ? link_->host() : link_->viewer();
    s->last_code = drive_transfer_session(*s->session, channels);
    // The drive call stands outside the && so that the viewer still gets its pass when the host's
    // has just failed.
    ok = ok && s->last_code == transfer_code::kOk;
  }
  clock_->advance(options_.step);
  ++passes_;
  if (link_->frames_sent() == frames) {
    // Nothing moved: the workers have the next step; let them run.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return ok;
}

bool SessionPair::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (!pump_once()) {
      // The failing pass may itself have met the condition, so it is checked once more.
      return done();
    }
  }
  return true;
}

// With the default 1 ms step each round moves the clock 6 ms, so 50 ms takes 9 rounds and ends at
// 54 ms. A connection that ends meanwhile shows only in last_code.
void SessionPair::run_for(std::chrono::milliseconds virtual_time) {
  const auto end = clock_->mono_now() + virtual_time;
  while (clock_->mono_now() < end) {
    (void)pump_once();
    // Waiting passes need not be many: the clock moves in bigger steps.
    clock_->advance(std::chrono::milliseconds(5));
  }
}

void SessionPair::command(bool host, TransferCommand c) {
  transfer_table_push_command(*side(host).table, std::move(c));
}

std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "missing";
  }
  std::vector<char> buffer(1 << 20);
  base::Sha256 h;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually fails short, yet its bytes count: for 1 MiB + 5 bytes the second read
    // gives 5 and ends the loop.
    const std::streamsize n = in.gcount();
    if (n > 0) {
      h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                             static_cast<std::size_t>(n)));
    }
  }
  return hex_lower(h.finish());
}

void write_pattern_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 16);
  // Adding 1 makes seed 0 start from 1, since xorshift never leaves a zero state.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t written = 0; written < size;) {
    for (char& c : buffer) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    // Only the final write is cut: 70000 bytes go out as 65536 and 4464. Thus a shorter file is a
    // prefix of a longer one with the same seed.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - written));
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

bool staging_empty(const std::filesystem::path& share) {
  const std::filesystem::path staging = share / std::string(kIncomingFolder);
  std::error_code ec;
  if (!std::filesystem::exists(staging, ec)) {
    return true;
  }
  // On an error this yields false, so an unreadable folder counts as not empty.
  return std::filesystem::is_empty(staging, ec);
}

}  // namespace ostrel::file_transfer::test
