// "screen_capture_and_independent_expiry": the real capture helper (this
// executable with --ipc-h264) on display 0, watched from outside: it reports
// Ready, sends nothing during 150 ms without a permit, delivers access units
// that pass their check while its permit is renewed every 250 ms, and ends
// by itself between 500 ms and 2 s after a last permit of 700 ms.
#include <chrono>
#include <thread>

#include "diagnostics/checks.hpp"
#include "host/host_errors.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/windows-native/capture.hpp"

namespace ostrel::agent::diagnostics {

namespace ipc = ostrel::capture_ipc;
using media_policy::MediaPolicy;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kName = "screen_capture_and_independent_expiry";
constexpr auto kReadyLimit = 5s;
constexpr auto kPoll = 10ms;
constexpr auto kObservation = 150ms;
constexpr auto kPermit = 2s;
constexpr auto kRenewal = 250ms;
// Counted from the helper's start and cut to whole seconds: 6.9 s counts as 6 and goes on, 7.0 s
// ends the phase. Time spent waiting for Ready comes out of this budget, so a helper ready after 5
// s has about 2 s left for frames.
constexpr std::int64_t kPhaseSeconds = 6;  // ends once whole seconds exceed this
constexpr int kFramesEnough = 3;
constexpr auto kLastPause = 30ms;
constexpr auto kLastPermit = 700ms;
// Lies below the 700 ms permit, so an end noticed slightly early still passes: 650 ms is accepted,
// 450 ms is not.
constexpr auto kEarliestEnd = 500ms;
constexpr auto kLatestEnd = 2s;

// The capture error of a link status.
std::string link_error(std::uint8_t status) {
  // A status without its own case, including an ordinary end of the link, reads as Stopped.
  switch (status) {
    case ipc::kStatusIoError:
      return capture_link_error_text(CaptureLinkError::Io);
    case ipc::kStatusProtocolError:
      return capture_link_error_text(CaptureLinkError::Protocol);
    case ipc::kStatusRefused:
      return capture_link_error_text(CaptureLinkError::Clock);
    default:
      return capture_link_error_text(CaptureLinkError::Stopped);
  }
}

// What a successful watch hands back. The size is that of the latest accepted frame; last_permit
// is set only once the final permit has been sent, and both end limits are counted from it.
struct Measured {
  int frames = 0;
  std::uint32_t width = 0, height = 0;
  Clock::time_point last_permit{};
};

// Leads the helper through four phases in fixed order: ready, silence, frames, expiry. Each phase
// polls every 10 ms, and the first broken expectation returns its text. The helper is not stopped
// here; the caller does that for every outcome.
expected<Measured, std::string> watch(ipc::CaptureHelper& helper, Clock::time_point started) {
  // Ready.
  for (;;) {
    auto ready = helper.hello_received();
    if (!ready) {
      return make_unexpected(link_error(ready.error()));
    }
    // A false value means the helper is not ready yet; a broken link arrives as an error instead,
    // so it is reported at once and not after the 5 s limit.
    if (*ready) {
      break;
    }
    if (Clock::now() - started > kReadyLimit) {
      return make_unexpected(std::string("native Ready timeout"));
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Nothing before the first permit.
  const auto observed = Clock::now();
  // No permit has been sent up to this point, so a single frame in this window fails the check.
  while (Clock::now() - observed < kObservation) {
    auto frame = helper.take_latest_frame();
    if (!frame) {
      return make_unexpected(link_error(frame.error()));
    }
    if (*frame) {
      return make_unexpected(std::string("capture started before a permit"));
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Frames under renewed permits.
  const MediaPolicy policy = MediaPolicy::initial();
  Measured m;
  // Due immediately, so the first pass of the loop sends the first permit. Each permit lasts 2 s
  // and is renewed after about 250 ms, so a delayed pass doesn't let it run out.
  auto renewal = Clock::now();
  for (;;) {
    const auto whole =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    // Three frames end the phase early, but a slow or still screen may deliver fewer. One is
    // enough once the time is up; only none at all is a failure.
    if (whole > kPhaseSeconds) {
      if (m.frames >= 1) {
        break;
      }
      return make_unexpected(std::string("native screen produced no independent H264 AU"));
    }
    if (Clock::now() >= renewal) {
      const std::uint8_t sent = helper.send_policy(Clock::now() + kPermit, policy);
      if (sent != ipc::kStatusUp) {
        return make_unexpected(link_error(sent));
      }
      renewal = Clock::now() + kRenewal;
    }
    auto frame = helper.take_latest_frame();
    if (!frame) {
      return make_unexpected(link_error(frame.error()));
    }
    if (!*frame) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    // The size is read first, because the next line moves the frame away.
    const std::uint32_t w = (*frame)->width, h = (*frame)->height;
    if (!ipc::ipc_frame_to_video_frame(std::move(**frame))) {
      return make_unexpected(capture_link_error_text(CaptureLinkError::Protocol));
    }
    ++m.frames;
    m.width = w;
    m.height = h;
    if (m.frames >= kFramesEnough) {
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // One last, short permit; then the helper must end by itself.
  std::this_thread::sleep_for(kLastPause);
  const std::uint8_t sent = helper.send_policy(Clock::now() + kLastPermit, policy);
  if (sent != ipc::kStatusUp) {
    return make_unexpected(link_error(sent));
  }
  // Taken after the send has returned, so the measured time starts marginally later than the
  // permit's own.
  m.last_permit = Clock::now();
  for (;;) {
    // The meaning turns round here: an error from the link is now the wanted sign that the helper
    // has ended. It has to come 500 ms or more after the permit; a link still up after more than 2
    // s fails.
    auto up = helper.hello_received();
    if (!up) {
      if (Clock::now() - m.last_permit >= kEarliestEnd) {
        return m;
      }
      return make_unexpected(std::string("helper exited before the diagnostic expiry interval"));
    }
    if (Clock::now() - m.last_permit > kLatestEnd) {
      return make_unexpected(std::string("helper survived native permit expiry"));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

CaseRow check_screen_capture_and_expiry() {
  const Instant start = Clock::now();
  if (!windows_native::capture_desktop_ready()) {
    return fail_row(kName, start, "interactive Default desktop unavailable; unlock the notebook");
  }
  const auto exe = platform::current_executable_path();
  if (!exe) {
    return fail_row(kName, start, "No such file or directory (os error 2)");
  }
  // This platform has no Windows folder: the helper gets the plain program
  // path and the display server's variables.
  auto helper = ipc::start_capture_helper(*exe, std::nullopt, 0, std::nullopt, true);
  if (!helper) {
    return fail_row(kName, start,
                    capture_link_error_text(helper.error() == ipc::kStartBadSystemRoot
                                                ? CaptureLinkError::Protocol
                                                : CaptureLinkError::Io));
  }
  // The clock for the Ready and frame phases starts once the launch has returned. The row's
  // elapsed time runs from the function's start and includes the launch.
  const auto started = Clock::now();
  // The result is looked at only after the helper has been stopped and released, so a failed watch
  // goes through the same teardown as a good one.
  auto measured = watch(**helper, started);
  (*helper)->stop();
  helper->reset();
  if (!measured) {
    return fail_row(kName, start, measured.error());
  }
  // Read after the teardown, so the figure includes it and can be somewhat larger than the time at
  // which watch saw the end.
  const auto expiry =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - measured->last_permit)
          .count();
  // The last two values are constants: watch succeeds only if no frame came before the permit, and
  // 150 repeats kObservation and must change with it.
  return pass_row(
      kName, start,
      Value::object(
          {{"frames", Value::integer(static_cast<std::uint64_t>(measured->frames))},
           {"dimensions", Value::array({Value::integer(std::uint64_t{measured->width}),
                                        Value::integer(std::uint64_t{measured->height})})},
           {"expiry_ms", Value::integer(static_cast<std::uint64_t>(expiry < 0 ? 0 : expiry))},
           {"prepermit_frames", Value::integer(std::uint64_t{0})},
           {"prepermit_observation_ms", Value::integer(std::uint64_t{150})}}));
}

}  // namespace ostrel::agent::diagnostics
