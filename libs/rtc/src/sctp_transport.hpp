#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/rtc/stack.hpp"

struct socket;

namespace ostrel::rtc {

// SCTP over DTLS (RFC 8261) with data channels (RFC 8832) on usrsctp's
// AF_CONN interface. usrsctp's state and timers are process-wide, and
// usrsctp locks its own structures: the owners of different transports call
// into it at once, from their own threads, without a lock of ours. Its
// timers are advanced by whichever owner's call comes first (one at a time;
// elapsed time is measured between those calls on the callers' clocks).
// The packets a transport's own calls produce go straight to its `output`;
// those that another thread's timer run produces for it are queued (under
// the registry lock) until its owner takes them, and its owner is woken
// through its wake callback.
class SctpTransport {
 public:
  struct Options {
    std::size_t receive_buffer = 131'072;
    std::size_t queue_limit = 32 * 1024 * 1024;
    std::function<void()> wake;
    // Each SCTP packet of the owner's own calls, during the call.
    std::function<void(std::span<const std::uint8_t>)> output;
  };

  explicit SctpTransport(Options options);
  ~SctpTransport();
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;

  // Channels (before or after start()).
  expected<ChannelId, RtcError> create_channel(const ChannelInit& init);
  expected<WriteResult, RtcError> write(ChannelId id, std::span<const std::uint8_t> data,
                                        MessageKind kind);
  std::optional<ChannelSettings> channel(ChannelId id) const;
  std::optional<std::size_t> buffered_amount(ChannelId id) const;
  expected<void, RtcError> close_channel(ChannelId id);
  std::vector<ChannelId> channel_ids() const;
  std::size_t open_channels() const;

  // Starts the association once DTLS is up; the DTLS client uses even
  // stream ids, the server odd ones.
  void start(bool dtls_client, std::uint16_t local_port, std::uint16_t remote_port,
             std::size_t remote_max_message, Time now);
  bool started() const { return sock_ != nullptr; }
  void handle_packet(std::span<const std::uint8_t> packet, Time now);
  void handle_timeout(Time now);
  std::optional<Time> next_timeout() const;
  void close();

  // The packets other threads' timer runs produced for this transport.
  void take_foreign_packets(std::vector<std::vector<std::uint8_t>>& out);
  std::deque<Event>& events() { return events_; }
  bool failed() const { return failed_; }
  std::uint64_t messages_sent() const { return messages_sent_; }
  std::uint64_t messages_received() const { return messages_received_; }

  // Called by the core: a packet of the owner's own call, or (under the
  // registry lock) one that another thread's timers produced.
  void on_own_output(const void* data, std::size_t len);
  void on_foreign_output(const void* data, std::size_t len);
  const std::shared_ptr<std::function<void()>>& wake() const { return wake_; }

  static constexpr std::uint16_t kDefaultPort = 5000;
  // The association asks for a call only when one of usrsctp's timers may
  // be due, not at a fixed pace:
  // - until it is up, while data waits in a channel's queue, while a stream
  //   is being reset, and once unacknowledged data has outlived its first
  //   retransmission timeout, usrsctp's timers run every kTick;
  // - a packet that carried data and was not acknowledged at once has its
  //   acknowledgement sent by usrsctp's delayed-ack timer, kAckDelay later;
  // - data sent and not yet acknowledged may be retransmitted one
  //   retransmission timeout (the path's, at least 200 ms) after it went;
  // - otherwise only the heartbeat is pending (10 s and a retransmission
  //   timeout after the last one, varied by half the timeout, and sent only
  //   when nothing went on the path for 10 s): usrsctp's timers run on
  //   every call the owner makes, and at the latest kIdleBound after the
  //   last one.
  // Each instant is kTimerSlack late, the whole milliseconds by which the
  // shared timer clock may trail the caller's.
  static constexpr std::chrono::milliseconds kTick{10};
  static constexpr std::chrono::milliseconds kAckDelay{20};
  static constexpr std::chrono::milliseconds kTimerSlack{2};
  static constexpr std::chrono::milliseconds kIdleBound{1000};

 private:
  struct Outgoing {
    std::vector<std::uint8_t> data;
    std::uint32_t ppid;
  };
  struct Channel {
    ChannelSettings settings;
    bool open_sent = false;  // DCEP OPEN handed to the association
    bool acked = false;
    std::deque<Outgoing> queue;
    std::size_t queued = 0;
    std::vector<std::uint8_t> partial;  // a message arriving in pieces
    std::uint32_t partial_ppid = 0;
  };

  void assign_stream(Channel& c);
  bool send_raw(const Channel& c, std::span<const std::uint8_t> data, std::uint32_t ppid,
                bool control);
  void send_open(Channel& c);
  void flush();
  void receive_all();
  void on_message(std::uint16_t stream, std::uint32_t ppid, std::vector<std::uint8_t> data);
  void on_notification(std::span<const std::uint8_t> data);
  void on_association_up();
  void reset_stream(std::uint16_t stream);
  void closed_channel(Channel& c);
  Channel* by_stream(std::uint16_t stream);
  // The next instant a call is needed, from what the association holds.
  void schedule(Time now);
  void saw_output(std::span<const std::uint8_t> packet);

  Options options_;
  std::shared_ptr<std::function<void()>> wake_;
  ::socket* sock_ = nullptr;
  bool dtls_client_ = false;
  bool up_ = false;
  bool failed_ = false;
  bool closed_ = false;
  std::size_t remote_max_message_ = kMaxMessageSize;
  std::map<ChannelId, Channel> channels_;
  ChannelId next_handle_ = 1;
  std::uint16_t next_stream_ = 0;
  std::optional<Time> next_tick_;
  std::optional<Time> ack_due_;  // the delayed acknowledgement of received data
  std::optional<Time> rtx_due_;  // the first retransmission timeout of unacknowledged data
  bool ack_sent_ = false;        // an acknowledgement went out during the current call
  Time last_now_{};              // the latest time a call was given
  std::vector<std::vector<std::uint8_t>> packets_;  // foreign ones, under the registry lock
  std::atomic<bool> foreign_{false};
  std::vector<Channel*> ready_;  // flush()'s round, kept for its capacity
  std::deque<Event> events_;
  std::uint64_t messages_sent_ = 0;
  std::uint64_t messages_received_ = 0;
  std::size_t rr_cursor_ = 0;
};

}  // namespace ostrel::rtc
