#include "ostrel/session-extras/memory_channel.hpp"

#include <algorithm>

namespace ostrel::session_extras {

MemoryExtrasLink::MemoryExtrasLink(ExtrasFeatures features, bool open)
    : features_(features),
      open_(open),
      host_(*this, ExtrasRole::Host),
      viewer_(*this, ExtrasRole::Viewer) {}

void MemoryExtrasLink::set_open(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
}

void MemoryExtrasLink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void MemoryExtrasLink::set_tap(std::function<void(ExtrasRole, const ExtrasMessage&)> tap) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(tap);
}

std::size_t MemoryExtrasLink::buffered(ExtrasRole sender) const {
  std::lock_guard lock(mutex_);
  return (sender == ExtrasRole::Host ? viewer_ : host_).received_bytes_;
}

std::size_t MemoryExtrasLink::peak_buffered(ExtrasRole sender) const {
  std::lock_guard lock(mutex_);
  return (sender == ExtrasRole::Host ? viewer_ : host_).peak_;
}

void MemoryExtrasLink::set_buffer_limit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  buffer_limit_ = bytes;
}

bool MemoryExtrasLink::End::connection_closed() const {
  std::lock_guard lock(link_.mutex_);
  return link_.closed_;
}

bool MemoryExtrasLink::End::channel_open() const {
  std::lock_guard lock(link_.mutex_);
  return link_.open_ && !link_.closed_;
}

ExtrasFeatures MemoryExtrasLink::End::features() const {
  std::lock_guard lock(link_.mutex_);
  return link_.features_;
}

std::optional<ChannelEvent> MemoryExtrasLink::End::next_received() {
  std::lock_guard lock(link_.mutex_);
  if (failure_) {
    return ChannelEvent{ChannelFailure{*failure_}};
  }
  if (received_.empty()) {
    return std::nullopt;
  }
  auto [message, size] = std::move(received_.front());
  received_.pop_front();
  received_bytes_ -= size;
  return ChannelEvent{std::move(message)};
}

SendResult MemoryExtrasLink::End::send(const ExtrasMessage& message) {
  std::function<void(ExtrasRole, const ExtrasMessage&)> tap;
  {
    std::lock_guard lock(link_.mutex_);
    if (link_.closed_) {
      return {SendResult::Failed, peer_code::kClosed};
    }
    if (!extras_message_permitted(extras_kind(message), role_, link_.features_)) {
      return {SendResult::Failed, peer_code::kBinding};
    }
    if (!link_.open_) {
      return {SendResult::NotYet, peer_code::kOk};
    }
    auto bytes = encode_extras_message(message);
    if (!bytes) {
      return {SendResult::Failed, peer_code::kBinding};
    }
    End& to = link_.other(role_);
    if (to.received_bytes_ + bytes->size() > link_.buffer_limit_) {
      return {SendResult::NotYet, peer_code::kOk};
    }
    // The receiving peer's checks.
    auto decoded = decode_extras_message(*bytes);
    if (!decoded || !extras_message_permitted(extras_kind(*decoded), role_, link_.features_)) {
      to.failure_ = to.failure_.value_or(peer_code::kBinding);
    } else if (to.received_.size() >= kIncomingQueueLimit) {
      to.failure_ = to.failure_.value_or(peer_code::kResources);
    } else {
      to.received_bytes_ += bytes->size();
      to.peak_ = std::max(to.peak_, to.received_bytes_);
      to.received_.emplace_back(std::move(*decoded), bytes->size());
    }
    tap = link_.tap_;
  }
  if (tap) {
    tap(role_, message);
  }
  return {SendResult::Written, peer_code::kOk};
}

}  // namespace ostrel::session_extras
