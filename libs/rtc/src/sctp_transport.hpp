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
  // How often usrsctp's timers are run while the association has work that
  // a timer may be due for: until it is up, while data is unacknowledged or
  // queued, a stream is being reset, or a packet came in lately (its
  // acknowledgement may be delayed, for at most 20 ms).
  static constexpr std::chrono::milliseconds kTick{10};
  static constexpr std::chrono::milliseconds kAckWindow{50};
  // How often they are run while the association is idle: then only the
  // heartbeat is pending (every 10 s and a retransmission timeout, at least
  // 200 ms, which usrsctp varies by half itself), and it goes out at most
  // this much late.
  static constexpr std::chrono::milliseconds kIdleTick{200};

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
  bool idle(Time now) const;
  void tick_soon();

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
  std::optional<Time> last_input_;                  // the last packet from the peer
  Time last_now_{};                                 // the latest time a call was given
  std::vector<std::vector<std::uint8_t>> packets_;  // foreign ones, under the registry lock
  std::atomic<bool> foreign_{false};
  std::vector<Channel*> ready_;  // flush()'s round, kept for its capacity
  std::deque<Event> events_;
  std::uint64_t messages_sent_ = 0;
  std::uint64_t messages_received_ = 0;
  std::size_t rr_cursor_ = 0;
};

}  // namespace ostrel::rtc
