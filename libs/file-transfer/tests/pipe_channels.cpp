/*
 * Splits one incoming byte stream into a control and a data queue, and frames outgoing messages
 * onto the other pipe. read_loop fills the queues on its own thread; next_control and next_data
 * empty them under the same mutex_ and return nothing when there is no message. Sends have no
 * queue: both go through write_message on the caller's thread. Both directions share closed_, set
 * when the reader ends and when a write fails.
 */
#include "pipe_channels.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::file_transfer::test {
namespace {

// Reads n bytes; false at the end of the input, on an error, or once
// `stop` is set (looked at every 50 ms).
bool read_full(int fd, std::uint8_t* out, std::size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    // Looked at before the data, so a stop wins even while the other process keeps writing.
    if (stop) {
      return false;
    }
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      continue;
    }
    const ssize_t r = ::read(fd, out, n);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // Zero is the end of the input; a message cut off there is dropped, since read_loop queues
    // whole frames only.
    if (r <= 0) {
      return false;
    }
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_full(int fd, const std::uint8_t* in, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, in, n);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return false;
    }
    in += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// The thread starts here and uses the other members at once, so reader_ must stay the last one
// declared.
PipeTransferChannels::PipeTransferChannels(int read_fd, int write_fd)
    : read_fd_(read_fd), write_fd_(write_fd), reader_([this] { read_loop(); }) {}

PipeTransferChannels::~PipeTransferChannels() {
  close_output();
  stop_ = true;
  // The join comes before the close, as the reader may still be polling read_fd_.
  if (reader_.joinable()) {
    reader_.join();
  }
  ::close(read_fd_);
}

void PipeTransferChannels::close_output() {
  std::lock_guard lock(mutex_);
  if (write_fd_ >= 0) {
    ::close(write_fd_);
    write_fd_ = -1;
  }
}

void PipeTransferChannels::read_loop() {
  while (!stop_) {
    std::uint8_t header[5];
    if (!read_full(read_fd_, header, sizeof header, stop_)) {
      break;
    }
    // Length bytes 0, 0, 1, 44 give 256 + 44 = 300.
    const std::size_t n = (std::size_t{header[1]} << 24) | (std::size_t{header[2]} << 16) |
                          (std::size_t{header[3]} << 8) | header[4];
    file_protocol::Bytes frame(n);
    if (!read_full(read_fd_, frame.data(), n, stop_)) {
      break;
    }
    std::lock_guard lock(mutex_);
    if (header[0] == 0) {
      // The tap runs with mutex_ held, so it must not call back into next_control or on_control.
      if (tap_) {
        tap_(frame);
      }
      control_.push_back(std::move(frame));
    } else {
      data_.push_back(std::move(frame));
    }
  }
  closed_ = true;
}

bool PipeTransferChannels::connection_closed() const {
  std::lock_guard lock(mutex_);
  // Messages queued before the end still count as an open connection until they are taken.
  return closed_ && control_.empty() && data_.empty();
}

std::optional<TransferChannelEvent> PipeTransferChannels::next_control() {
  std::lock_guard lock(mutex_);
  if (control_.empty()) {
    return std::nullopt;
  }
  file_protocol::Bytes f = std::move(control_.front());
  control_.pop_front();
  return f;
}

std::optional<TransferChannelEvent> PipeTransferChannels::next_data() {
  std::lock_guard lock(mutex_);
  if (data_.empty()) {
    return std::nullopt;
  }
  file_protocol::Bytes f = std::move(data_.front());
  data_.pop_front();
  return f;
}

TransferSend PipeTransferChannels::write_message(std::uint8_t channel,
                                                 std::span<const std::uint8_t> frame) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    fd = write_fd_;
  }
  const std::size_t n = frame.size();
  const std::uint8_t header[5] = {channel, static_cast<std::uint8_t>(n >> 24),
                                  static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  // Header and payload are separate writes outside the lock, so two threads must not send at once.
  if (fd < 0 || !write_full(fd, header, sizeof header) || !write_full(fd, frame.data(), n)) {
    closed_ = true;
    return {TransferSend::Failed, transfer_code::kClosed};
  }
  return {};
}

TransferSend PipeTransferChannels::send_control(std::span<const std::uint8_t> frame) {
  return write_message(0, frame);
}

TransferBudget PipeTransferChannels::data_budget(std::size_t bytes) {
  if (closed_) {
    return TransferBudget::Closed;
  }
  // With a budget of 1000 and 600 sent, 400 more pass and 401 wait for new_pass().
  if (pass_budget_ != 0 && pass_sent_ + bytes > pass_budget_) {
    return TransferBudget::NotNow;
  }
  return TransferBudget::Allowed;
}

TransferSend PipeTransferChannels::send_data(std::span<const std::uint8_t> frame) {
  const TransferSend r = write_message(1, frame);
  pass_sent_ += frame.size();
  if (r.status == TransferSend::Written && sent_tap_) {
    sent_tap_(frame);
  }
  return r;
}

}  // namespace ostrel::file_transfer::test
