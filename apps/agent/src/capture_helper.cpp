/*
 * Holds the capture helper's decisions that need no device: how long a permit lasts, which small
 * numbers describe a failure, and when a picture that has come to rest is encoded again.
 * PermitState and StillRefinement read no clock; the caller passes the time in. For a refinement,
 * on_capture starts or continues the run and on_encoded judges each encoded frame, both working on
 * the same pending flag.
 */
#include "capture_helper.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/video-frame/video_frame.hpp"

namespace ostrel::agent::helper {

namespace {

using capture_ipc::HelperStatus;
using K = NativeError::Kind;
namespace ip = input_protocol;

// Gives 0 when the times are out of order; a plain unsigned subtraction would wrap and make any
// wait look finished.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now >= then ? now - then : 0;
}

}  // namespace

// The enum value is the index into the table, so the names must keep the order of the enumerators.
std::string display(CaptureIpcError e) {
  static constexpr const char* kNames[] = {"Io",      "Protocol",     "PermissionDenied",
                                           "Stopped", "Backpressure", "Clock"};
  return std::string("local capture failed: ") + kNames[static_cast<int>(e)];
}

std::string display(const LoopError& e) {
  if (const auto* t = std::get_if<std::string_view>(&e)) {
    return std::string(*t);
  }
  if (const auto* c = std::get_if<CaptureIpcError>(&e)) {
    return display(*c);
  }
  return std::get<NativeError>(e).display();
}

// A refusal is final, because expired is set and tested first on later calls. It follows from time
// running backwards, from reaching the expiry, or from five seconds without a first permit: with
// start at 10 s, 14.9 s still passes and 15 s does not.
bool PermitState::refuse(std::uint64_t now) {
  if (expired || now < last_seen || (permitted && now >= expiry) ||
      (!permitted && now - start >= 5 * kSecond)) {
    expired = true;
    return true;
  }
  return false;
}

// Three answers: an error once the permit has ended, false while the first command is awaited,
// true while a permit holds.
expected<bool, CaptureIpcError> PermitState::check(std::uint64_t now) {
  if (refuse(now)) {
    return unexpected(CaptureIpcError::Stopped);
  }
  last_seen = now;
  return permitted;
}

bool PermitState::accept(const capture_ipc::HelperCommand& c, std::uint64_t now) {
  if (refuse(now)) {
    return false;
  }
  last_seen = now;
  // A bad command ends the permit instead of being skipped. At 100 s a deadline of 115 s is
  // accepted and one of 116 s is not. The first comparison must precede the subtraction, which
  // would wrap for a past deadline.
  if (!(c.deadline > now && c.deadline - now <= 15 * kSecond && c.sequence > last_sequence)) {
    expired = true;
    return false;
  }
  last_sequence = c.sequence;
  permitted = true;
  expiry = c.deadline;
  policy = c.policy;
  viewer_size = c.viewer_size;
  inter_frames = c.flags[0];
  // Requests add up, so a later command without the flag does not cancel one still waiting; the
  // other flags take the newest value.
  key_frame_request = key_frame_request || c.flags[1];
  cursor_forwarding = c.flags[2];
  high_profile = c.flags[3];
  detail_priority = c.flags[4];
  hevc = c.flags[5];
  return true;
}

// Adding 16 marks a failure while running: "encode_output" gives 7 at the start and 23 later.
// Kinds without a branch of their own give 1 or 16.
std::uint8_t helper_failure_code(const NativeError& e, bool running) {
  std::uint8_t code = 1;
  const std::string_view p = e.phase;
  if (e.kind == K::Api) {
    if (p == "enum_hardware_h264" || p == "enum_hardware_hevc") {
      code = 1;
    } else if (p == "hardware_unlock") {
      code = 2;
    } else if (p == "set_h264_output" || p == "set_hevc_output") {
      code = 3;
    } else if (p == "set_input_type") {
      code = 4;
    } else if (p == "hardware_event_timeout") {
      code = 5;
    } else if (p == "encode_input") {
      code = 6;
    } else if (p == "encode_output") {
      code = 7;
    } else if (p == "hardware_event") {
      code = 8;
    } else if (p == "force_idr") {
      code = 9;
    } else if (p == "h264_cabac") {
      code = 10;
    } else {
      code = 11;
    }
  } else if (e.kind == K::Bound) {
    if (p == "normalize_h264" || p == "normalize_hevc") {
      code = 12;
    } else if (p == "sequence_header_size") {
      code = 13;
    } else {
      code = 14;
    }
  } else if (e.kind == K::Encoding) {
    code = 15;
  } else {
    code = running ? 0 : 1;
  }
  return static_cast<std::uint8_t>(running ? code + 16 : code);
}

// The number has to be read together with the kind of failure: 3 may be a capped value of a
// normalize step or one of the listed API codes.
std::uint8_t helper_failure_class(const NativeError& e) {
  if (e.kind == K::Bound) {
    if (e.phase == "normalize_h264" || e.phase == "normalize_hevc") {
      // Capped before narrowing, since 256 cut to eight bits would read as 0.
      return static_cast<std::uint8_t>(std::min<std::uint64_t>(e.value, 15));
    }
    return 0;
  }
  if (e.kind != K::Api) {
    return 0;
  }
  switch (static_cast<std::uint32_t>(e.code)) {
    case 0x8000FFFFu:
      return 1;
    case 0x80070057u:
      return 2;
    case 0xC00D6D61u:
      return 3;
    case 0xC00D6D72u:
      return 4;
    case 0xC00D36B5u:
      return 5;
    case 0x80004005u:
      return 6;
    case 0xC00D6D60u:
      return 7;
    case 0xC00D36B1u:
      return 8;
    case 0u:
      return 9;
    case 0x80004001u:
      return 10;
    case 0x887A0005u:
    case 0x887A0006u:
    case 0x887A0007u:
      return 11;
    default:
      return 12;
  }
}

expected<void, CaptureIpcError> write_helper_frame(int fd, ByteView body) {
  if (body.empty() || body.size() > capture_ipc::kMaxBody) {
    return unexpected(CaptureIpcError::Protocol);
  }
  if (!capture_ipc::write_frame(fd, body)) {
    return unexpected(CaptureIpcError::Io);
  }
  return {};
}

expected<void, CaptureIpcError> send_helper_status(HelperEnv& env, const HelperStatus& status) {
  auto body = capture_ipc::encode_helper_status(status);
  if (!body) {
    return unexpected(CaptureIpcError::Protocol);
  }
  return env.write(*body);
}

// Remembers at most 32 sizes and drops the oldest first. Inserting a known size does not renew it,
// so age counts from its first insertion.
void SizeList::insert(std::uint32_t w, std::uint32_t h) {
  if (contains(w, h)) {
    return;
  }
  if (sizes.size() >= 32) {
    sizes.pop_front();
  }
  sizes.emplace_back(w, h);
}

bool SizeList::contains(std::uint32_t w, std::uint32_t h) const {
  return std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) != sizes.end();
}

// Ends a running refinement as interrupted, outcome 2; on_encoded reports 0 for enough good
// frames, and 1 means the frames or the time ran out.
std::optional<StillRefinement::Report> StillRefinement::flush() {
  if (!pending) {
    return std::nullopt;
  }
  pending = false;
  return Report{2, qp, frames};
}

StillRefinement::Answer StillRefinement::on_capture(std::uint64_t now, std::uint8_t change,
                                                    bool request, std::uint32_t frame_rate) {
  Answer a;
  if (change >= 2) {
    last_large_change = now;
    large_since = true;
    a.report = flush();
    return a;
  }
  if (!request) {
    a.report = flush();
    return a;
  }
  if (!pending) {
    // Starts only on an unchanged capture, 700 ms after the last large change and 5 s after the
    // previous start. Clearing large_since allows one run per large change. At 30 frames per
    // second the countdown is 30 + 15 = 45; a rate of 0 still gives 1.
    if (large_since && change == 0 && last_large_change &&
        since(now, *last_large_change) >= 700 * kMs &&
        (!last_start || since(now, *last_start) >= 5 * kSecond)) {
      countdown = std::max<std::uint32_t>(1, frame_rate + frame_rate / 2);
      frames = 0;
      good = 0;
      qp.reset();
      pending = true;
      large_since = false;
      last_start = now;
      started = now;
      a.encode_now = true;
      a.hint = 1;
      a.boost = true;
    }
    return a;
  }
  // The time limit ends the run even if few frames come back from the encoder to use up the
  // countdown.
  if (since(now, started) < 3 * kSecond) {
    a.encode_now = true;
    a.hint = 0;
    return a;
  }
  pending = false;
  a.report = Report{1, qp, frames};
  return a;
}

// Turns the waits of on_capture into a time to wake at: a large change at 10 s and a start at 8 s
// give the later of 10.7 s and 13 s, so 13 s.
std::optional<std::uint64_t> StillRefinement::start_due() const {
  if (pending || !large_since || !last_large_change) {
    return std::nullopt;
  }
  std::uint64_t t = *last_large_change + 700 * kMs;
  if (last_start) {
    t = std::max(t, *last_start + 5 * kSecond);
  }
  return t;
}

std::optional<StillRefinement::Report> StillRefinement::on_encoded(bool unchanged,
                                                                   std::size_t length,
                                                                   bool qp_valid,
                                                                   std::uint8_t qp_value,
                                                                   std::uint32_t budget) {
  if (!pending) {
    return std::nullopt;
  }
  if (frames < 65535) {
    ++frames;
  }
  if (qp_valid) {
    qp = qp_value;
  }
  // A changed frame counts in frames and may update qp, but neither uses up the countdown nor
  // touches the row of good frames.
  if (!unchanged) {
    return std::nullopt;
  }
  const std::uint32_t before = countdown;
  if (countdown > 0) {
    --countdown;
  }
  // Either a low qp or a small frame will do, but three must come in a row; one poor frame starts
  // the count again.
  const bool is_good = (qp_valid && qp_value < 25) || length < budget;
  if (is_good) {
    if (good < 255) {
      ++good;
    }
  } else {
    good = 0;
  }
  if (good >= 3) {
    pending = false;
    return Report{0, qp, frames};
  }
  // Tests the value from before the decrement, so a countdown of 45 allows 45 unchanged frames.
  // The good count is tested first, so a third good frame on the last turn still reports 0.
  if (before <= 1) {
    pending = false;
    return Report{1, qp, frames};
  }
  return std::nullopt;
}

}  // namespace ostrel::agent::helper
