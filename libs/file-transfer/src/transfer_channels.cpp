#include "ostrel/file-transfer/transfer_channels.hpp"

#include <utility>

namespace ostrel::file_transfer {
namespace {

constexpr std::size_t kControlQueueLimit = 1024;
constexpr std::size_t kDataQueueBytes = 25165824;
constexpr std::size_t kMaxControl = 8192;
constexpr std::size_t kMaxData = 65536;

}  // namespace

std::uint8_t drive_transfer_session(TransferSession& session, TransferChannels& channels) {
  using namespace transfer_code;
  if (channels.connection_closed()) {
    return kClosed;
  }
  if (!channels.channels_open()) {
    return kOk;
  }
  for (std::size_t i = 0; i < kTransferDrainPerPass; ++i) {
    auto e = channels.next_control();
    if (!e) {
      break;
    }
    if (const auto* f = std::get_if<TransferChannelFailure>(&*e)) {
      return f->code;
    }
    if (!session.handle_control_message(std::get<file_protocol::Bytes>(*e))) {
      return kBinding;
    }
  }
  for (std::size_t i = 0; i < kTransferDrainPerPass; ++i) {
    auto e = channels.next_data();
    if (!e) {
      break;
    }
    if (const auto* f = std::get_if<TransferChannelFailure>(&*e)) {
      return f->code;
    }
    if (!session.handle_data_frame(std::move(std::get<file_protocol::Bytes>(*e)))) {
      return kBinding;
    }
  }
  session.poll();
  while (auto frame = session.take_control_frame()) {
    const TransferSend r = channels.send_control(*frame);
    if (r.status == TransferSend::Failed) {
      return r.code;
    }
    if (r.status == TransferSend::NotYet) {
      session.return_control_frame(std::move(*frame));
      break;
    }
  }
  while (const file_protocol::Bytes* frame = session.peek_data_frame()) {
    const TransferBudget budget = channels.data_budget(frame->size());
    if (budget == TransferBudget::Closed) {
      return kClosed;
    }
    if (budget == TransferBudget::NotNow) {
      break;
    }
    const TransferSend r = channels.send_data(*frame);
    if (r.status == TransferSend::Failed) {
      return r.code;
    }
    if (r.status == TransferSend::NotYet) {
      break;
    }
    session.data_frame_sent();
  }
  return kOk;
}

MemoryTransferLink::MemoryTransferLink(std::size_t window)
    : window_(window), host_(*this, true), viewer_(*this, false) {}

void MemoryTransferLink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void MemoryTransferLink::set_open(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
}

void MemoryTransferLink::hold(bool host_side, bool held) {
  std::lock_guard lock(mutex_);
  inbox(!host_side).held = held;
}

std::uint64_t MemoryTransferLink::data_bytes_sent(bool host_side) const {
  std::lock_guard lock(mutex_);
  return (host_side ? to_viewer_ : to_host_).sent;
}

std::uint64_t MemoryTransferLink::frames_sent() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void MemoryTransferLink::set_tap(
    std::function<void(bool host_side, bool control, std::span<const std::uint8_t>)> tap) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(tap);
}

bool MemoryTransferLink::End::connection_closed() const {
  std::lock_guard lock(link_.mutex_);
  return link_.closed_;
}

bool MemoryTransferLink::End::channels_open() const {
  std::lock_guard lock(link_.mutex_);
  return link_.open_ && !link_.closed_;
}

std::optional<TransferChannelEvent> MemoryTransferLink::End::next_control() {
  std::lock_guard lock(link_.mutex_);
  Queue& q = link_.inbox(host_side_);
  if (q.failure) {
    return TransferChannelFailure{*q.failure};
  }
  if (q.held || q.control.empty()) {
    return std::nullopt;
  }
  file_protocol::Bytes frame = std::move(q.control.front());
  q.control.pop_front();
  return frame;
}

std::optional<TransferChannelEvent> MemoryTransferLink::End::next_data() {
  std::lock_guard lock(link_.mutex_);
  Queue& q = link_.inbox(host_side_);
  if (q.failure) {
    return TransferChannelFailure{*q.failure};
  }
  if (q.held || q.data.empty()) {
    return std::nullopt;
  }
  file_protocol::Bytes frame = std::move(q.data.front());
  q.data.pop_front();
  q.data_bytes -= frame.size();
  return frame;
}

TransferSend MemoryTransferLink::End::send_control(std::span<const std::uint8_t> frame) {
  std::lock_guard lock(link_.mutex_);
  if (link_.closed_) {
    return {TransferSend::Failed, transfer_code::kClosed};
  }
  if (frame.size() > kMaxControl) {
    return {TransferSend::Failed, transfer_code::kBinding};
  }
  if (!link_.open_) {
    return {TransferSend::NotYet, transfer_code::kOk};
  }
  if (link_.tap_) {
    link_.tap_(host_side_, true, frame);
  }
  Queue& q = link_.inbox(!host_side_);
  ++link_.frames_;
  if (q.control.size() >= kControlQueueLimit) {
    q.failure = transfer_code::kResources;
  } else {
    q.control.emplace_back(frame.begin(), frame.end());
  }
  return {};
}

TransferBudget MemoryTransferLink::End::data_budget(std::size_t bytes) {
  std::lock_guard lock(link_.mutex_);
  if (link_.closed_) {
    return TransferBudget::Closed;
  }
  if (!link_.open_) {
    return TransferBudget::NotNow;
  }
  const Queue& q = link_.inbox(!host_side_);
  return q.data_bytes + bytes <= link_.window_ ? TransferBudget::Allowed : TransferBudget::NotNow;
}

TransferSend MemoryTransferLink::End::send_data(std::span<const std::uint8_t> frame) {
  std::lock_guard lock(link_.mutex_);
  if (link_.closed_) {
    return {TransferSend::Failed, transfer_code::kClosed};
  }
  if (frame.size() > kMaxData) {
    return {TransferSend::Failed, transfer_code::kBinding};
  }
  if (!link_.open_) {
    return {TransferSend::NotYet, transfer_code::kOk};
  }
  if (link_.tap_) {
    link_.tap_(host_side_, false, frame);
  }
  Queue& q = link_.inbox(!host_side_);
  ++link_.frames_;
  if (q.data_bytes + frame.size() > kDataQueueBytes) {
    q.failure = transfer_code::kResources;
  } else {
    q.data.emplace_back(frame.begin(), frame.end());
    q.data_bytes += frame.size();
  }
  q.sent += frame.size();
  return {};
}

}  // namespace ostrel::file_transfer
