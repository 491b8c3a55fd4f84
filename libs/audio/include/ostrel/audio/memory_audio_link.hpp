#pragma once

// Two ends of an audio channel in memory, for tests and benchmarks of the
// host's audio control and the viewer's media worker without a peer
// connection. Each send is checked against the sender's side and the
// features, encoded, decoded by the other end and checked against its side
// exactly as a peer does: a message the sender may not send fails the send
// with kBinding; one the receiver refuses makes the receiving end report
// kBinding at its next read. The receive queues follow the AudioEventQueue
// rule; a sender's buffered amount is what the other end has not taken
// yet, limited to 16,384 bytes. With avclock the host's Sound packets are
// stamped with the installed video clock (0 without one). Safe to use from
// two threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "ostrel/audio/audio_channel.hpp"

namespace ostrel::audio {

class MemoryAudioLink {
 public:
  MemoryAudioLink(AudioFeatures features, bool avclock = false, bool open = true);
  MemoryAudioLink(const MemoryAudioLink&) = delete;
  MemoryAudioLink& operator=(const MemoryAudioLink&) = delete;

  AudioChannel& host() { return host_; }
  AudioChannel& viewer() { return viewer_; }

  void set_open(bool open);
  // The connection ends: both ends report kClosed, sends fail with it.
  void close();
  // Called for every message written, with its sender; false drops it on
  // the way (a lost datagram).
  void set_tap(std::function<bool(AudioRole, const AudioMessage&)> tap);
  // The host's 90 kHz video clock for avclock stamps.
  void set_video_clock(std::function<std::optional<std::uint32_t>()> clock);
  // Bytes written by `sender` that the other end has not taken yet.
  std::size_t buffered(AudioRole sender) const;
  // Messages written by `sender` so far.
  std::size_t written(AudioRole sender) const;

 private:
  class End final : public AudioChannel {
   public:
    End(MemoryAudioLink& link, AudioRole role) : link_(link), role_(role) {}
    AudioFeatures features() const override;
    bool avclock() const override;
    bool channel_open() const override;
    expected<std::optional<AudioMessage>, std::uint8_t> next_event() override;
    expected<bool, std::uint8_t> send(const AudioMessage& message) override;

   private:
    friend class MemoryAudioLink;
    MemoryAudioLink& link_;
    AudioRole role_;
    AudioEventQueue received_;
    std::deque<std::size_t> sizes_;  // bytes of each queued message (the sender's buffer)
    std::size_t received_bytes_ = 0;
    std::size_t written_ = 0;
    std::optional<std::uint8_t> failure_;
  };

  End& other(AudioRole role) { return role == AudioRole::Host ? viewer_ : host_; }

  mutable std::mutex mutex_;
  AudioFeatures features_;
  bool avclock_;
  bool open_;
  bool closed_ = false;
  std::function<bool(AudioRole, const AudioMessage&)> tap_;
  std::function<std::optional<std::uint32_t>()> video_clock_;
  End host_;
  End viewer_;
};

}  // namespace ostrel::audio
