/*
 * Lets a test play the capture helper by hand: the test keeps a FakeHelper and gives the code
 * under test a FakeLink that shares it. Frames and cursor messages leave that state as they are
 * read, while accepted settings, the stop and the wake-up are written into it for the test to
 * inspect. Nothing here locks, so the test must change the state between polls, not during one.
 */
#pragma once

// A scripted capture helper for the video source's tests: the test holds
// each started helper's state and changes it between polls; real H.264
// units (OpenH264) make the frames.

#include <deque>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "host/video/capture_link.hpp"
#include "ostrel/testing/openh264_codec.hpp"

namespace ostrel::agent::test {

struct FakeHelper {
  std::uint8_t status = capture_ipc::kStatusUp;
  bool clock_known = true;
  bool elsewhere = false;
  std::deque<capture_ipc::FrameRead> frames;
  struct Push {
    base::MonoTime permit;
    capture_ipc::MediaPolicy policy;
    capture_ipc::OptionFlags flags;
    std::optional<capture_ipc::ViewerSize> viewer;
  };
  std::vector<Push> pushes;
  // What send_settings answers while the helper is up. Only 6 also records a push: with 5, the
  // caller gets 5 and pushes stays as it was.
  std::uint8_t send_result = 6;
  std::vector<Bytes> cursor;
  HelperReports reports;
  std::optional<int> exit_code = 0;
  bool stopped = false;
  HelperStart start;
  // Whether the link takes the consumer's wake-up, and the one it took.
  bool takes_wake = false;
  std::function<void()> wake;
};

class FakeLink final : public CaptureLink {
 public:
  explicit FakeLink(std::shared_ptr<FakeHelper> h) : h_(std::move(h)) {}
  std::uint8_t status() override { return h_->status; }
  expected<bool, std::uint8_t> has_frame_time() override {
    if (h_->status != capture_ipc::kStatusUp) {
      return make_unexpected(h_->status);
    }
    return h_->clock_known;
  }
  bool desktop_elsewhere() override { return h_->elsewhere; }
  expected<capture_ipc::FrameRead, std::uint8_t> next_frame() override {
    // A status other than up is returned as the error before the queue is touched, so waiting
    // frames can still be read once the test sets the status back.
    if (h_->status != capture_ipc::kStatusUp) {
      return make_unexpected(h_->status);
    }
    capture_ipc::FrameRead r;
    // An empty queue is no error: the caller gets a default-made FrameRead.
    if (!h_->frames.empty()) {
      r = std::move(h_->frames.front());
      h_->frames.pop_front();
    }
    return r;
  }
  std::uint8_t send_settings(base::MonoTime permit, const capture_ipc::MediaPolicy& policy,
                             const capture_ipc::OptionFlags& flags,
                             std::optional<capture_ipc::ViewerSize> viewer) override {
    if (h_->status != capture_ipc::kStatusUp) {
      return h_->status;
    }
    if (h_->send_result == 6) {
      h_->pushes.push_back({permit, policy, flags, viewer});
    }
    return h_->send_result;
  }
  std::vector<Bytes> take_cursor_messages() override { return std::exchange(h_->cursor, {}); }
  HelperReports reports() override { return h_->reports; }
  std::optional<int> wait_exit() override { return h_->exit_code; }
  void stop() override { h_->stopped = true; }
  // After true, the test has to call the stored function itself, because adding to frames wakes
  // nobody.
  bool set_wake(std::function<void()> wake) override {
    if (!h_->takes_wake) {
      return false;
    }
    h_->wake = std::move(wake);
    return true;
  }

 private:
  // Shared ownership lets the test still check stopped or pushes after the link is destroyed.
  std::shared_ptr<FakeHelper> h_;
};

// Real H.264 units of a small picture: one key unit and one delta unit.
struct H264Units {
  Bytes key;
  Bytes delta;
};
inline const H264Units& h264_units() {
  static const H264Units units = [] {
    constexpr int w = 64, h = 64;
    testing::OpenH264Encoder enc({.width = w, .height = h, .bitrate = 200'000});
    // Planar 4:2:0: 64 x 64 gives 4096 luma samples and 1024 for each chroma plane.
    std::vector<std::uint8_t> y(w * h, 80), u(w * h / 4, 128), v(w * h / 4, 128);
    H264Units out;
    out.key = enc.encode(y.data(), u.data(), v.data(), true);
    // One changed sample makes the second picture differ. The same encoder must make the key unit
    // first, since the delta unit builds on it.
    y[100] = 200;
    out.delta = enc.encode(y.data(), u.data(), v.data(), false);
    return out;
  }();
  return units;
}

// A start of 1000 gives an end of 1033. A different kind changes just the label; the bytes stay
// H.264.
inline capture_ipc::FrameRead helper_frame(bool key, std::uint64_t id, std::uint64_t start,
                                           bool dropped = false,
                                           std::uint8_t kind = capture_ipc::kKindH264) {
  capture_ipc::Frame f;
  f.data = key ? h264_units().key : h264_units().delta;
  f.id = id;
  f.start = start;
  f.end = start + 33;
  f.generation = 1;
  f.width = 64;
  f.height = 64;
  f.key = key;
  f.kind = kind;
  return {std::move(f), dropped};
}

}  // namespace ostrel::agent::test
