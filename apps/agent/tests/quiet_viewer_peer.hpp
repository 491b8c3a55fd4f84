/*
 * Gives tests a ViewerPeer that needs no connection and keeps no state between calls, so they can
 * be made in any order. Reads succeed with an empty value, sends report success and drop the
 * bytes, and setup calls and checks return Ok. Audio differs: the peer owns a closed channel and
 * hands out a reference to it, and a send there returns false.
 */
#pragma once

// A viewer peer for tests that answers every call the quiet way: open, no
// video, nothing pending, every message taken. Tests override the calls
// their case scripts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/viewer_peer.hpp"

namespace ostrel::agent::test {

// No audio channel: nothing negotiated, nothing comes, nothing goes.
class NoAudio final : public audio::AudioChannel {
 public:
  audio::AudioFeatures features() const override { return {}; }
  bool avclock() const override { return false; }
  bool channel_open() const override { return false; }
  // Success around an empty optional: the call worked and no event is waiting. An error in the
  // outer value would mean something else to the caller.
  expected<std::optional<audio::AudioMessage>, std::uint8_t> next_event() override {
    return std::optional<audio::AudioMessage>();
  }
  // False without an error: the message was not taken, but the channel did not fail.
  expected<bool, std::uint8_t> send(const audio::AudioMessage&) override { return false; }
};

// Left open for deriving, unlike NoAudio, which is final.
class QuietViewerPeer : public ViewerPeer {
 public:
  bool is_open() const override { return true; }
  wt::FeatureFlags features() const override { return {}; }
  bool has_video() const override { return false; }
  std::string local_sdp() const override { return ""; }
  std::string local_fingerprint() const override { return ""; }
  wt::PeerCode offer_view_size(std::uint32_t, std::uint32_t) override { return wt::PeerCode::Ok; }
  wt::PeerCode offer_audio_features(unsigned) override { return wt::PeerCode::Ok; }
  wt::PeerCode add_devkey_proof(std::string_view) override { return wt::PeerCode::Ok; }
  // Ok comes back without a look at the signal, here and in apply_remote_answer, so a case about a
  // refused description has to override them.
  wt::PeerCode check_published_description(const signaling::VerifiedSignal&) override {
    return wt::PeerCode::Ok;
  }
  wt::PeerCode apply_remote_answer(const signaling::VerifiedSignal&) override {
    return wt::PeerCode::Ok;
  }
  expected<wt::PeerStatus, wt::PeerCode> drive_io() override { return wt::PeerStatus{}; }
  wt::PeerCode poll_events() override { return wt::PeerCode::Ok; }
  expected<std::optional<wt::ReceivedVideoFrame>, wt::PeerCode> next_video_frame() override {
    return std::optional<wt::ReceivedVideoFrame>();
  }
  // True tells the caller the message went out, so it has no reason to keep it for another try.
  expected<bool, wt::PeerCode> send_input(std::span<const std::uint8_t>) override { return true; }
  expected<bool, wt::PeerCode> send_video_flag_once() override { return true; }
  expected<std::vector<input_protocol::HostMessage>, wt::PeerCode> take_cursor_state() override {
    return std::vector<input_protocol::HostMessage>();
  }
  expected<std::optional<wt::ReceivedClipboardText>, wt::PeerCode> next_clipboard_text() override {
    return std::optional<wt::ReceivedClipboardText>();
  }
  expected<std::optional<std::uint32_t>, wt::PeerCode> next_clipboard_ack() override {
    return std::optional<std::uint32_t>();
  }
  expected<bool, wt::PeerCode> send_cursor_message(std::span<const std::uint8_t>) override {
    return true;
  }
  wt::PeerCode set_data_saver(bool) override { return wt::PeerCode::Ok; }
  expected<bool, wt::PeerCode> send_view_size(std::uint32_t, std::uint32_t) override {
    return true;
  }
  // Neither drain touches its arguments: the transfer session, the drain state and the handler
  // stay as the caller passed them.
  wt::PeerCode drain_stream_events(wt::TransferSession&) override { return wt::PeerCode::Ok; }
  wt::PeerCode drain_extras(session_extras::ExtrasDrainState&,
                            session_extras::ExtrasHandler&) override {
    return wt::PeerCode::Ok;
  }
  // The reference points into this peer and must not be used after the peer is gone.
  audio::AudioChannel& audio_channel() override { return audio_; }
  // Stays false although is_open() is true, so an open peer here does not imply open transfer
  // channels.
  bool transfer_channels_open() const override { return false; }

 private:
  NoAudio audio_;
};

}  // namespace ostrel::agent::test
