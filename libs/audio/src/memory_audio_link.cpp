/*
 * Joins a host end and a viewer end in memory, so that audio messages pass between them without a
 * network. A message given to send is checked, encoded to bytes, decoded again and queued at the
 * other end, where next_event takes it out. The link's one mutex guards the state of both ends.
 */
#include "ostrel/audio/memory_audio_link.hpp"

namespace ostrel::audio {

// The clock stamp needs sound packets to sit in, so avclock is dropped when the sound feature is
// off.
MemoryAudioLink::MemoryAudioLink(AudioFeatures features, bool avclock, bool open)
    : features_(features),
      avclock_(avclock && features.sound),
      open_(open),
      host_(*this, AudioRole::Host),
      viewer_(*this, AudioRole::Viewer) {}

void MemoryAudioLink::set_open(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
}

// Final, unlike set_open(false): nothing here clears closed_ again, and both ends then report
// kClosed.
void MemoryAudioLink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void MemoryAudioLink::set_tap(std::function<bool(AudioRole, const AudioMessage&)> tap) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(tap);
}

void MemoryAudioLink::set_video_clock(std::function<std::optional<std::uint32_t>()> clock) {
  std::lock_guard lock(mutex_);
  video_clock_ = std::move(clock);
}

// Bytes on their way from the sender lie in the receiver's queue, so the opposite end is asked.
std::size_t MemoryAudioLink::buffered(AudioRole sender) const {
  std::lock_guard lock(mutex_);
  return (sender == AudioRole::Host ? viewer_ : host_).received_bytes_;
}

// Counts messages, not bytes. It includes those the tap lost or the receiver rejected, but not
// those send answered with false.
std::size_t MemoryAudioLink::written(AudioRole sender) const {
  std::lock_guard lock(mutex_);
  return (sender == AudioRole::Host ? host_ : viewer_).written_;
}

AudioFeatures MemoryAudioLink::End::features() const {
  std::lock_guard lock(link_.mutex_);
  return link_.closed_ ? AudioFeatures{} : link_.features_;
}

bool MemoryAudioLink::End::avclock() const {
  std::lock_guard lock(link_.mutex_);
  return link_.avclock_;
}

bool MemoryAudioLink::End::channel_open() const {
  std::lock_guard lock(link_.mutex_);
  return link_.open_ && !link_.closed_;
}

// An empty optional means nothing is waiting. A failure is checked before the queue and stays set,
// so messages queued before it are no longer delivered.
expected<std::optional<AudioMessage>, std::uint8_t> MemoryAudioLink::End::next_event() {
  std::lock_guard lock(link_.mutex_);
  if (link_.closed_) {
    return make_unexpected(peer_code::kClosed);
  }
  if (failure_) {
    return make_unexpected(*failure_);
  }
  auto message = received_.pop();
  // sizes_ runs parallel to received_, one encoded size per message, so that taking a message
  // gives its bytes back to the buffer limit.
  if (message && !sizes_.empty()) {
    received_bytes_ -= sizes_.front();
    sizes_.pop_front();
  }
  return message;
}

// False means not taken, because the channel is not open or the buffer is full. True means sent,
// even if the message is then lost or rejected. An error means the link is closed or the message
// may not be sent.
expected<bool, std::uint8_t> MemoryAudioLink::End::send(const AudioMessage& message) {
  std::lock_guard lock(link_.mutex_);
  if (link_.closed_) {
    return make_unexpected(peer_code::kClosed);
  }
  if (!audio_message_permitted(role_, link_.features_, message)) {
    return make_unexpected(peer_code::kBinding);
  }
  auto bytes = encode_audio_message(message);
  if (!bytes) {
    return make_unexpected(peer_code::kBinding);
  }
  if (role_ == AudioRole::Host && link_.avclock_ && message.index() == 0 &&
      std::get<AudioPacket>(message).stream == 1) {
    // Without a clock value 0 is written. The value goes into bytes 4 to 7, high byte first:
    // 0x01020304 becomes 01 02 03 04. This callback and the tap run with the mutex held, so a slow
    // one stalls both ends.
    const std::uint32_t clock = link_.video_clock_ ? link_.video_clock_().value_or(0) : 0;
    (*bytes)[4] = static_cast<std::uint8_t>(clock >> 24);
    (*bytes)[5] = static_cast<std::uint8_t>(clock >> 16);
    (*bytes)[6] = static_cast<std::uint8_t>(clock >> 8);
    (*bytes)[7] = static_cast<std::uint8_t>(clock);
  }
  if (!link_.open_) {
    return false;
  }
  End& to = link_.other(role_);
  if (to.received_bytes_ + bytes->size() > kAudioBufferLimit) {
    return false;
  }
  ++written_;
  if (link_.tap_ && !link_.tap_(role_, message)) {
    return true;  // lost on the way
  }
  auto decoded = decode_audio_message(*bytes);
  if (!decoded || !audio_message_accepted(to.role_, link_.features_, *decoded)) {
    // The failure belongs to the receiver, which sees it at its next next_event; the sender still
    // gets true.
    to.failure_ = peer_code::kBinding;
    return true;
  }
  // The overflow rule may drop a queued message: keep the byte count in step.
  const std::size_t before = to.received_.size();
  to.received_.push(std::move(*decoded));
  // An unchanged size after the push means one message made room for the new one. With sizes 40
  // and 60 and a new message of 50, the count goes 100 - 40 + 50 = 110.
  if (to.received_.size() == before && !to.sizes_.empty()) {
    to.received_bytes_ -= to.sizes_.front();
    to.sizes_.pop_front();
  }
  to.sizes_.push_back(bytes->size());
  to.received_bytes_ += bytes->size();
  return true;
}

}  // namespace ostrel::audio
