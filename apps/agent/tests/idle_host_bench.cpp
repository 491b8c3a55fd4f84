// The real host's peer thread, idle (run from a Release build without
// sanitizers): a connected host peer thread over the real stack on
// loopback, its viewer on another thread, with the handlers a host session
// installs beside the screen, built as the host session builds them: the
// version-1 file channel over the real file store, the version-2 transfer
// session on a share folder, the extras handler on the session's record
// and the audio step. Nothing is sent (the sound switch is off, so the
// audio step has nothing to capture). Figures: the thread's CPU time per
// second of wall time (goal: under 0.1 % of one core) and how often it
// wakes (goal: at most 10 a second). Arg 0 installs no handler (the floor
// of the thread itself), arg 1 every handler above.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../../../libs/webrtc-transport/tests/real_pair.hpp"
#include "../../../libs/webrtc-transport/tests/thread_figures.hpp"
#include "audio/host_audio.hpp"
#include "host/session/host_handlers.hpp"
#include "host/session/webrtc_session.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace wt = webrtc_transport;

using webrtc_transport::bench::measure_idle_thread;

// A lease of the session with view and file rights, renewed once for the
// longest lifetime (15 s, which one run stays within) on the system clock.
std::optional<LeaseGuard> bench_lease() {
  const base::Clock& clock = base::system_clock();
  const std::uint64_t now = base::unix_seconds(clock.wall_now());
  const auto granted = local_stores::build_capability_set(std::vector<Capability>{
      Capability::ViewScreen, Capability::ReadFiles, Capability::WriteFiles});
  if (!granted) {
    return std::nullopt;
  }
  device_client::SessionOffer o;
  o.protocol_version = 1;
  o.session_id = "s-1";
  o.organization_id = "org-1";
  o.controller_id = "c-1";
  o.target_device_id = "dev-1";
  o.requested_capabilities = granted->to_list();
  o.expires_at = now + 300;
  auto offer = device_client::validate_session_offer(o, {"org-1", "dev-1"}, now);
  if (!offer) {
    return std::nullopt;
  }
  auto opened = LeaseState::open(*offer, *granted, 7, {now, {}});
  if (!opened) {
    return std::nullopt;
  }
  LeaseGuard guard(std::move(*opened), clock.mono_now(), 0, "c-1", clock);
  auto request = guard.begin_lease_renewal(std::string(43, 'n'));
  if (!request) {
    return std::nullopt;
  }
  signaling::VerifiedLease token{{}, *granted};
  token.claims.iat = now;
  token.claims.exp = now + 15;
  token.claims.organization_id = "org-1";
  token.claims.session_id = "s-1";
  token.claims.controller_id = "c-1";
  token.claims.device_id = "dev-1";
  token.claims.session_version = 7;
  token.claims.request_nonce = request->nonce;
  if (!guard.apply_lease_renewal(token, *request)) {
    return std::nullopt;
  }
  return guard;
}

device_client::Context bench_context() {
  device_client::Context context;
  context.organization_id = "org-1";
  context.session_id = "s-1";
  context.controller_id = "c-1";
  context.device_id = "dev-1";
  context.session_version = 7;
  return context;
}

// The handlers beside the screen, as the host session builds them.
wt::HostHandlers session_handlers(const wt::PeerSlot& host, const LeaseGuard& guard,
                                  const std::filesystem::path& folder) {
  wt::HostHandlers handlers;
  FileSharingOptions sharing;
  sharing.share_folder = folder / "share";
  sharing.table = std::make_shared<file_transfer::TransferTable>();
  handlers.files = std::make_unique<FileChannelHandler>(sharing, guard, bench_context());
  if (host.get()->features().xfer_active) {
    handlers.transfer =
        begin_host_transfer_session(sharing, folder / "outgoing.json", guard, bench_context());
  }
  handlers.extras = host_extras_handler(session_extras::ExtrasShared::create(), guard, "s-1");
  const auto& f = host.get()->features();
  if (f.audio_active || f.voice_active || f.recording_active) {
    handlers.audio = make_host_audio_controller(
        audio::AudioFeatures{f.audio_active, f.voice_active, f.recording_active}, true,
        [] { return true; }, [](const audio::HostAudioState&) {}, [] { return false; });
  }
  return handlers;
}

void BM_IdleRealHost(benchmark::State& state) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "share");
  auto guard = bench_lease();
  if (!guard) {
    state.SkipWithError("no lease");
    return;
  }
  set_host_audio_toggle(0, false);  // nothing to capture
  wt::testing::RealPair pair;
  const unsigned audio = wt::kAudioBit | wt::kVoiceBit | wt::kRecordingBit;
  if (!pair.negotiate(true, true, audio, audio)) {
    state.SkipWithError("no negotiation");
    return;
  }
  // Every channel opens within the first two seconds on loopback.
  (void)pair.drive_until([] { return false; }, 2s);
  if (!pair.host.get() || !pair.host.get()->status().connected) {
    state.SkipWithError("no connection");
    return;
  }
  wt::HostHandlers handlers;
  if (state.range(0) == 1) {
    handlers = session_handlers(pair.host, *guard, dir.path());
  }
  // How many of the four handlers the session has (the transfer session
  // and the audio step only with their features).
  state.counters["handlers"] = (handlers.files ? 1 : 0) + (handlers.transfer ? 1 : 0) +
                               (handlers.extras ? 1 : 0) + (handlers.audio ? 1 : 0);
  auto handle = wt::spawn_peer_thread(pair.host, std::move(handlers));
  if (!handle) {
    state.SkipWithError("no thread");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread viewer([&] {
    while (!stop && wt::peer_drive_io(pair.viewer)) {
      wt::peer_wait_io(pair.viewer, 5ms);
    }
  });
  // The session settles first (hellos, the first state messages).
  std::this_thread::sleep_for(2500ms);
  measure_idle_thread(state, handle->thread());
  const auto status = wt::peer_status_snapshot(*handle);
  stop = true;
  viewer.join();
  if (!status) {
    state.SkipWithError("the host's thread ended");
  }
  wt::stop_and_join_worker(*handle);
  set_host_audio_toggle(0, true);
}
BENCHMARK(BM_IdleRealHost)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(5);

}  // namespace
}  // namespace ostrel::agent
