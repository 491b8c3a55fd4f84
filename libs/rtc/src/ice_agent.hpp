#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/rtc/stack.hpp"
#include "ostrel/rtc/stun.hpp"

namespace ostrel::rtc {

// A full ICE agent (RFC 8445) for one component over candidates the caller
// gathered, with consent freshness (RFC 7675). It only reads the time it is
// given and only writes into its output queues.
class IceAgent {
 public:
  using Duration = std::chrono::steady_clock::duration;

  IceAgent(bool controlling, IceCredentials local, std::uint64_t tie_breaker, base::Random& random);

  void add_local(const Candidate& c);
  const std::vector<Candidate>& locals() const { return locals_; }
  // Remote credentials and candidates (from the remote description).
  void set_remote(std::string ufrag, std::string pwd, const std::vector<Candidate>& candidates,
                  Time now);
  bool has_remote() const { return remote_ufrag_.has_value(); }

  // A STUN message (already read from `data`) that arrived from `source` on
  // `local`. False when it belongs to another connection.
  bool handle_stun(std::span<const std::uint8_t> data, const stun::Message& m, SocketAddress source,
                   SocketAddress local, Time now);
  // Whether a non-STUN datagram from `source` on `local` belongs here.
  bool knows(SocketAddress source, SocketAddress local) const;

  void handle_timeout(Time now);
  std::optional<Time> next_timeout() const;

  std::deque<Transmit>& transmits() { return out_; }
  std::deque<IceState>& state_changes() { return state_changes_; }
  std::deque<SelectedPair>& selection_changes() { return selection_changes_; }

  IceState state() const { return state_; }
  bool controlling() const { return controlling_; }
  std::optional<SelectedPair> selected() const;
  bool has_selected() const { return selected_.has_value(); }
  // The selected pair's local base and remote address (no candidate copies:
  // asked for every datagram sent).
  std::optional<std::pair<SocketAddress, SocketAddress>> selected_path() const;
  std::optional<std::chrono::microseconds> rtt() const;
  void close();

  // Tunables (RFC 8445 Ta, check RTO, consent).
  static constexpr Duration kPacing = std::chrono::milliseconds(20);
  static constexpr Duration kInitialRto = std::chrono::milliseconds(200);
  static constexpr Duration kMaxRto = std::chrono::milliseconds(1600);
  static constexpr int kMaxTransmissions = 7;
  static constexpr Duration kNominationGrace = std::chrono::milliseconds(100);
  static constexpr Duration kConsentInterval = std::chrono::milliseconds(2000);
  static constexpr Duration kDisconnectedAfter = std::chrono::seconds(6);
  static constexpr Duration kConsentLifetime = std::chrono::seconds(30);

 private:
  enum class PairState : std::uint8_t { Waiting, InProgress, Succeeded, Failed };
  struct Pair {
    std::size_t local;   // index into locals_
    std::size_t remote;  // index into remotes_
    std::uint64_t priority = 0;
    PairState state = PairState::Waiting;
    bool nominated = false;
    bool nominating = false;           // our check carries USE-CANDIDATE
    bool nominate_on_success = false;  // the controlling side asked for it
    bool in_flight = false;
    bool check_carried_use = false;
    stun::TransactionId tid{};
    Time sent_at{};
    Time next_retransmit{};
    Duration rto = kInitialRto;
    int transmissions = 0;
    std::optional<Time> last_response;
    std::optional<std::chrono::microseconds> rtt;
    Time next_consent{};
  };

  std::uint64_t compute_priority(const Pair& p) const;
  void add_pair(std::size_t local, std::size_t remote);
  std::size_t find_or_add_remote(SocketAddress addr, std::uint32_t priority);
  std::optional<std::size_t> local_for_base(SocketAddress base) const;
  std::optional<std::size_t> find_pair(std::size_t local, std::size_t remote) const;
  void trigger(std::size_t pair);
  void send_check(std::size_t pair, Time now);
  void on_request(std::span<const std::uint8_t> data, const stun::Message& m, SocketAddress source,
                  SocketAddress local, Time now);
  void on_response(std::span<const std::uint8_t> data, const stun::Message& m, std::size_t pair,
                   SocketAddress source, SocketAddress local, Time now);
  void send_error(const stun::Message& req, std::uint16_t code, std::string_view reason,
                  SocketAddress local, SocketAddress to);
  void switch_role();
  void maybe_nominate(Time now);
  void nominate(std::size_t pair);
  void update_selected(Time now);
  void set_state(IceState s);
  void check_failed_all();
  stun::TransactionId new_tid();

  bool controlling_;
  IceCredentials local_creds_;
  std::uint64_t tie_breaker_;
  base::Random& random_;
  std::optional<std::string> remote_ufrag_;
  std::optional<std::string> remote_pwd_;
  std::vector<Candidate> locals_;
  std::vector<Candidate> remotes_;
  std::vector<Pair> pairs_;
  std::deque<std::size_t> triggered_;
  std::optional<Time> next_check_;
  std::optional<Time> first_valid_at_;
  std::optional<Time> nominate_at_;
  std::optional<std::size_t> selected_;
  IceState state_ = IceState::New;
  std::deque<Transmit> out_;
  std::deque<IceState> state_changes_;
  std::deque<SelectedPair> selection_changes_;
  bool closed_ = false;
};

}  // namespace ostrel::rtc
