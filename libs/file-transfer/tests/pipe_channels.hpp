#pragma once

// The two transfer channels over a pair of pipes, for a session in another
// process: each message is one byte for the channel (0 control, 1 data), its
// length as four bytes big-endian, then its bytes. A thread reads what the
// other process writes; sends write at once (a full pipe holds the writer,
// which is the back-pressure). The connection is closed when the other end
// goes away.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ostrel/file-transfer/transfer_channels.hpp"

namespace ostrel::file_transfer::test {

class PipeTransferChannels final : public TransferChannels {
 public:
  // Takes both descriptors over.
  PipeTransferChannels(int read_fd, int write_fd);
  ~PipeTransferChannels() override;
  PipeTransferChannels(const PipeTransferChannels&) = delete;
  PipeTransferChannels& operator=(const PipeTransferChannels&) = delete;

  // Called on the reading thread with each control message received.
  void on_control(std::function<void(std::span<const std::uint8_t>)> tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
  }
  // Called with each data frame written.
  void on_data_sent(std::function<void(std::span<const std::uint8_t>)> tap) {
    sent_tap_ = std::move(tap);
  }
  // Data allowed between two calls of new_pass() (0: no bound), so that a
  // transfer moves in steps the caller can watch.
  void set_pass_budget(std::size_t bytes) { pass_budget_ = bytes; }
  void new_pass() { pass_sent_ = 0; }
  // Closes the writing end (the other process sees the end of its input).
  void close_output();

  bool connection_closed() const override;
  bool channels_open() const override { return true; }
  std::optional<TransferChannelEvent> next_control() override;
  std::optional<TransferChannelEvent> next_data() override;
  TransferSend send_control(std::span<const std::uint8_t> frame) override;
  TransferBudget data_budget(std::size_t bytes) override;
  TransferSend send_data(std::span<const std::uint8_t> frame) override;

 private:
  void read_loop();
  TransferSend write_message(std::uint8_t channel, std::span<const std::uint8_t> frame);

  int read_fd_;
  int write_fd_;
  mutable std::mutex mutex_;
  std::deque<file_protocol::Bytes> control_;
  std::deque<file_protocol::Bytes> data_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> stop_{false};
  std::function<void(std::span<const std::uint8_t>)> tap_;
  std::function<void(std::span<const std::uint8_t>)> sent_tap_;
  std::size_t pass_budget_ = 0;
  std::size_t pass_sent_ = 0;
  std::thread reader_;
};

}  // namespace ostrel::file_transfer::test
