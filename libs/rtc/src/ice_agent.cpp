/*
 * Finds a working network path to a peer by checking pairs of local and remote addresses, then
 * settles on one pair for traffic and watches that it stays alive. Input arrives through
 * set_remote, handle_stun and handle_timeout, each given the current time; packets, state changes
 * and selections leave through queues. Pairs refer to candidates by index, and triggered_ and
 * selected_ refer to pairs by index, so locals_, remotes_ and pairs_ grow but are never reordered
 * or erased. next_timeout tells when handle_timeout next has work, and the answers to its checks
 * drive nomination and selection in on_response.
 */
#include "ice_agent.hpp"

#include <algorithm>
#include <atomic>

namespace ostrel::rtc {

namespace {
constexpr std::size_t kMaxPairs = 100;
constexpr std::size_t kMaxRemotes = 32;
}  // namespace

IceAgent::IceAgent(bool controlling, IceCredentials local, std::uint64_t tie_breaker,
                   base::Random& random)
    : controlling_(controlling),
      local_creds_(std::move(local)),
      tie_breaker_(tie_breaker),
      random_(random) {}

stun::TransactionId IceAgent::new_tid() {
  stun::TransactionId t{};
  if (!random_.fill(t)) {
    // Without random bytes fall back on a counter: transactions stay distinct.
    static std::atomic<std::uint64_t> next{1};
    const std::uint64_t counter = next++;
    // Low byte first: counter 258 gives t[0] = 2 and t[1] = 1. The counter is static and atomic,
    // so agents in one process share it without handing out the same value twice.
    for (int i = 0; i < 8; ++i) {
      t[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
  }
  return t;
}

// Pairs are formed from both directions: here against the remotes known so far, and in set_remote
// and find_or_add_remote against the locals. Candidates may therefore arrive in either order.
void IceAgent::add_local(const Candidate& c) {
  locals_.push_back(c);
  for (std::size_t r = 0; r < remotes_.size(); ++r) {
    add_pair(locals_.size() - 1, r);
  }
}

// The controlling side's priority goes first, so two agents with opposite roles rank the same pair
// alike. The value depends on the role and must be recomputed when that changes.
std::uint64_t IceAgent::compute_priority(const Pair& p) const {
  const std::uint32_t l = locals_[p.local].priority;
  const std::uint32_t r = remotes_[p.remote].priority;
  return controlling_ ? pair_priority(l, r) : pair_priority(r, l);
}

void IceAgent::add_pair(std::size_t local, std::size_t remote) {
  if (pairs_.size() >= kMaxPairs || find_pair(local, remote)) {
    return;
  }
  // Relay candidates pair only with remote addresses; every local candidate
  // sends from its base, so pairs with the same base and remote are redundant.
  for (const auto& p : pairs_) {
    // The first pair made for a base and remote wins, even if the later candidate has a higher
    // priority.
    if (p.remote == remote && locals_[p.local].base == locals_[local].base) {
      return;
    }
  }
  Pair p;
  p.local = local;
  p.remote = remote;
  p.priority = compute_priority(p);
  pairs_.push_back(p);
  // handle_timeout clears next_check_ when it finds nothing to check, so a new pair has to restart
  // it. There is no clock value here; a default Time counts as already due.
  if (state_ == IceState::Checking && !next_check_) {
    next_check_ = Time{};
  }
}

std::optional<std::size_t> IceAgent::find_pair(std::size_t local, std::size_t remote) const {
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].local == local && pairs_[i].remote == remote) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> IceAgent::local_for_base(SocketAddress base) const {
  // Prefer the host candidate of a base (the base a peer-reflexive pair uses).
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < locals_.size(); ++i) {
    if (locals_[i].base == base) {
      // The first match is only a fallback; a later Host or Relay candidate with the same base
      // replaces it.
      if (!found || locals_[i].type == CandidateType::Host ||
          locals_[i].type == CandidateType::Relay) {
        found = i;
      }
    }
  }
  return found;
}

std::size_t IceAgent::find_or_add_remote(SocketAddress addr, std::uint32_t priority) {
  for (std::size_t i = 0; i < remotes_.size(); ++i) {
    if (remotes_[i].address == addr) {
      return i;
    }
  }
  Candidate c;
  c.type = CandidateType::PeerReflexive;
  c.address = addr;
  c.base = addr;
  c.priority = priority;
  // The number is the index the new entry is about to get, so learnt candidates have distinct
  // foundations: with three remotes known, the next is prflx3.
  c.foundation = "prflx" + std::to_string(remotes_.size());
  remotes_.push_back(c);
  for (std::size_t l = 0; l < locals_.size(); ++l) {
    add_pair(l, remotes_.size() - 1);
  }
  return remotes_.size() - 1;
}

void IceAgent::set_remote(std::string ufrag, std::string pwd,
                          const std::vector<Candidate>& candidates, Time now) {
  remote_ufrag_ = std::move(ufrag);
  remote_pwd_ = std::move(pwd);
  // Checks asked for before the credentials were known run now.
  for (const auto& c : candidates) {
    if (remotes_.size() >= kMaxRemotes) {
      break;
    }
    bool dup = false;
    for (auto& r : remotes_) {
      if (r.address == c.address) {
        // A candidate learnt as peer-reflexive takes the signalled one's type.
        r = c;
        dup = true;
      }
    }
    if (!dup) {
      remotes_.push_back(c);
      for (std::size_t l = 0; l < locals_.size(); ++l) {
        add_pair(l, remotes_.size() - 1);
      }
    }
  }
  // Overwriting a learnt candidate above may have changed its priority, and existing pairs still
  // hold the old value.
  for (auto& p : pairs_) {
    p.priority = compute_priority(p);
  }
  // A request from the peer may already have moved the state on, so only New advances here.
  if (state_ == IceState::New) {
    set_state(IceState::Checking);
  }
  next_check_ = now;
}

// Compares against pairs rather than remotes_, so an address counts only together with a local
// base it was paired with.
bool IceAgent::knows(SocketAddress source, SocketAddress local) const {
  for (const auto& p : pairs_) {
    if (remotes_[p.remote].address == source && locals_[p.local].base == local) {
      return true;
    }
  }
  return false;
}

// A pair is queued at most once, however many requests arrive for it before its check goes out.
void IceAgent::trigger(std::size_t pair) {
  if (std::find(triggered_.begin(), triggered_.end(), pair) == triggered_.end()) {
    triggered_.push_back(pair);
  }
  if (!next_check_) {
    next_check_ = Time{};
  }
}

// Serves first sends, retransmissions and consent checks alike. While in_flight is set, the same
// transaction is sent again; a caller that wants a fresh one clears in_flight first.
void IceAgent::send_check(std::size_t index, Time now) {
  if (!remote_ufrag_ || !remote_pwd_) {
    return;
  }
  Pair& p = pairs_[index];
  if (!p.in_flight) {
    p.tid = new_tid();
    p.transmissions = 0;
    p.rto = kInitialRto;
    // Fixed for the whole transaction, so on_response knows whether the check being answered
    // really asked for nomination.
    p.check_carried_use = controlling_ && p.nominating;
  }
  stun::Message m;
  m.cls = stun::Class::Request;
  m.transaction = p.tid;
  // The receiver's fragment comes first, which is the prefix handle_stun looks for on incoming
  // requests.
  m.username = *remote_ufrag_ + ":" + local_creds_.ufrag;
  m.priority = candidate_priority(CandidateType::PeerReflexive, 65535);
  if (controlling_) {
    m.ice_controlling = tie_breaker_;
    m.use_candidate = p.check_carried_use;
  } else {
    m.ice_controlled = tie_breaker_;
  }
  out_.push_back(Transmit{locals_[p.local].base, remotes_[p.remote].address,
                          stun::serialize(m, *remote_pwd_, true)});
  p.in_flight = true;
  // A consent check on a Succeeded pair must not take it back to InProgress, or it would stop
  // counting as usable.
  if (p.state == PairState::Waiting) {
    p.state = PairState::InProgress;
  }
  p.sent_at = now;
  p.next_retransmit = now + p.rto;
  ++p.transmissions;
}

// The result tells whether the message belongs to this agent, not whether it was accepted.
// Requests are matched by our username fragment, responses by transaction id, and the rest by
// address.
bool IceAgent::handle_stun(std::span<const std::uint8_t> data, const stun::Message& m,
                           SocketAddress source, SocketAddress local, Time now) {
  if (closed_ || m.method != stun::kBinding) {
    return false;
  }
  if (m.cls == stun::Class::Request) {
    // The colon is part of the prefix, so a fragment "ab" does not claim a request meant for
    // "abc".
    const std::string prefix = local_creds_.ufrag + ":";
    if (!m.username || !m.username->starts_with(prefix)) {
      return false;
    }
    if (!stun::check_integrity(data, m, local_creds_.pwd)) {
      send_error(m, 401, "Unauthorized", local, source);
      return true;
    }
    on_request(data, m, source, local, now);
    return true;
  }
  if (m.cls == stun::Class::Success || m.cls == stun::Class::Error) {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (pairs_[i].in_flight && pairs_[i].tid == m.transaction) {
        if (!remote_pwd_ || !stun::check_integrity(data, m, *remote_pwd_)) {
          return true;  // ours, but not authentic: ignored
        }
        on_response(data, m, i, source, local, now);
        return true;
      }
    }
    return false;
  }
  // Indications (keep-alives some agents send) from a known address are ours.
  return knows(source, local);
}

// A 401 goes out without integrity, since the request did not show knowledge of the password.
// Other errors are signed with the local password, the one the peer uses to verify our responses.
void IceAgent::send_error(const stun::Message& req, std::uint16_t code, std::string_view reason,
                          SocketAddress local, SocketAddress to) {
  stun::Message r;
  r.cls = stun::Class::Error;
  r.transaction = req.transaction;
  r.error_code = code;
  r.error_reason = std::string(reason);
  out_.push_back(Transmit{
      local, to,
      stun::serialize(
          r, code == 401 ? std::nullopt : std::optional<std::string_view>(local_creds_.pwd),
          true)});
}

void IceAgent::switch_role() {
  controlling_ = !controlling_;
  for (auto& p : pairs_) {
    p.priority = compute_priority(p);
  }
}

void IceAgent::on_request(std::span<const std::uint8_t>, const stun::Message& m,
                          SocketAddress source, SocketAddress local, Time now) {
  // Role conflict (RFC 8445 section 7.3.1.1).
  if (controlling_ && m.ice_controlling) {
    // Both sides claim to be controlling, and the larger tie breaker keeps the role. With ours 9
    // and theirs 5 we refuse with 487; with 3 and 5 we yield and go on to answer the request.
    if (tie_breaker_ >= *m.ice_controlling) {
      send_error(m, 487, "Role Conflict", local, source);
      return;
    }
    switch_role();
  } else if (!controlling_ && m.ice_controlled) {
    // Both sides claim to be controlled: the larger value takes over as controlling, and the
    // smaller one tells the peer to switch.
    if (tie_breaker_ >= *m.ice_controlled) {
      switch_role();
    } else {
      send_error(m, 487, "Role Conflict", local, source);
      return;
    }
  }
  // The answer is queued before the pair lookup, so the peer gets it even when no pair can be made
  // here.
  stun::Message r;
  r.cls = stun::Class::Success;
  r.transaction = m.transaction;
  r.xor_mapped = source;
  out_.push_back(Transmit{local, source, stun::serialize(r, local_creds_.pwd, true)});

  const auto l = local_for_base(local);
  if (!l) {
    return;
  }
  const std::size_t remote = find_or_add_remote(
      source, m.priority.value_or(candidate_priority(CandidateType::PeerReflexive, 0)));
  auto pi = find_pair(*l, remote);
  if (!pi) {
    // A pair with the same base may stand for this one.
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (pairs_[i].remote == remote && locals_[pairs_[i].local].base == local) {
        pi = i;
      }
    }
  }
  // With a matching base present, this happens only when the pair limit kept add_pair from
  // creating the pair.
  if (!pi) {
    return;
  }
  Pair& p = pairs_[*pi];
  if (state_ == IceState::New) {
    set_state(IceState::Checking);
  }
  // The peer may nominate before our own check has succeeded. The wish is then stored, and
  // on_response carries it out.
  if (m.use_candidate && !controlling_) {
    if (p.state == PairState::Succeeded) {
      nominate(*pi);
      update_selected(now);
    } else {
      p.nominate_on_success = true;
    }
  }
  // A request shows that the path works inbound, so a check is sent back on it. A Failed pair must
  // return to Waiting first, because handle_timeout discards Failed entries from the triggered
  // queue.
  if (p.state != PairState::Succeeded && !p.in_flight) {
    if (p.state == PairState::Failed) {
      p.state = PairState::Waiting;
    }
    trigger(*pi);
  }
}

void IceAgent::on_response(std::span<const std::uint8_t>, const stun::Message& m, std::size_t index,
                           SocketAddress source, SocketAddress local, Time now) {
  Pair& p = pairs_[index];
  p.in_flight = false;
  if (m.cls == stun::Class::Error) {
    // The peer kept the role we claimed, so the check is repeated in the other role, without its
    // nomination.
    if (m.error_code == 487) {
      switch_role();
      p.nominating = false;
      p.state = PairState::Waiting;
      trigger(index);
    } else {
      p.state = PairState::Failed;
      check_failed_all();
    }
    return;
  }
  // Responses must come back on the path of the request.
  if (source != remotes_[p.remote].address || local != locals_[p.local].base) {
    p.state = PairState::Failed;
    check_failed_all();
    return;
  }
  p.rtt = std::chrono::duration_cast<std::chrono::microseconds>(now - p.sent_at);
  p.last_response = now;
  // Only the first success sets the consent timer; afterwards handle_timeout moves it on with each
  // check.
  if (p.state != PairState::Succeeded) {
    p.state = PairState::Succeeded;
    p.next_consent = now + kConsentInterval;
    if (!first_valid_at_) {
      first_valid_at_ = now;
      if (controlling_) {
        nominate_at_ = now + kNominationGrace;
      }
    }
  }
  if (controlling_ && p.check_carried_use) {
    p.nominating = false;
    nominate(index);
  }
  if (!controlling_ && p.nominate_on_success) {
    p.nominate_on_success = false;
    nominate(index);
  }
  if (selected_ == index && state_ == IceState::Disconnected) {
    set_state(IceState::Connected);
  }
  // Selection comes first: maybe_nominate stops when the selected pair is nominated, and in the
  // other order it would start a second nomination for a pair just confirmed.
  update_selected(now);
  maybe_nominate(now);
}

void IceAgent::nominate(std::size_t index) {
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    pairs_[i].nominated = i == index;
  }
}

// Does nothing while a nomination is running or the selected pair is nominated and working, so it
// can be called after every event.
void IceAgent::maybe_nominate(Time now) {
  if (!controlling_) {
    return;
  }
  if (selected_ && pairs_[*selected_].nominated &&
      pairs_[*selected_].state == PairState::Succeeded) {
    return;
  }
  for (const auto& p : pairs_) {
    if (p.nominating && p.state != PairState::Failed) {
      return;
    }
  }
  std::optional<std::size_t> best_valid;
  std::uint64_t best_pending = 0;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    const Pair& p = pairs_[i];
    if (p.state == PairState::Succeeded) {
      if (!best_valid || p.priority > pairs_[*best_valid].priority) {
        best_valid = i;
      }
    } else if (p.state != PairState::Failed) {
      best_pending = std::max(best_pending, p.priority);
    }
  }
  if (!best_valid) {
    return;
  }
  const bool grace_over = first_valid_at_ && now >= *first_valid_at_ + kNominationGrace;
  // A better pair still being checked is worth a short wait. With the best working priority 50 and
  // a pending 80, nomination waits until 100 ms after the first success; with a pending 40 it
  // starts at once.
  if (pairs_[*best_valid].priority < best_pending && !grace_over) {
    return;
  }
  Pair& p = pairs_[*best_valid];
  p.nominating = true;
  // Abandons a running check without USE-CANDIDATE, so send_check opens a new transaction that
  // carries it.
  p.in_flight = false;
  triggered_.push_front(*best_valid);
  next_check_ = now;
}

void IceAgent::update_selected(Time) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    const Pair& p = pairs_[i];
    if (p.nominated && p.state == PairState::Succeeded &&
        (!best || p.priority > pairs_[*best].priority)) {
      best = i;
    }
  }
  if (best && best != selected_) {
    selected_ = best;
    selection_changes_.push_back(*selected());
    set_state(IceState::Connected);
  }
  // Disconnected is left alone when the selection is unchanged; on_response ends it once the
  // selected pair itself answers.
  if (selected_ && state_ != IceState::Connected && state_ != IceState::Disconnected) {
    set_state(IceState::Connected);
  }
}

void IceAgent::set_state(IceState s) {
  if (s != state_) {
    state_ = s;
    state_changes_.push_back(s);
  }
}

// An empty pair list is not a failure, since candidates may still be added.
void IceAgent::check_failed_all() {
  if (selected_ || !remote_ufrag_) {
    return;
  }
  for (const auto& p : pairs_) {
    if (p.state != PairState::Failed) {
      return;
    }
  }
  if (!pairs_.empty()) {
    set_state(IceState::Failed);
  }
}

void IceAgent::handle_timeout(Time now) {
  if (closed_) {
    return;
  }
  // Retransmissions.
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    Pair& p = pairs_[i];
    if (p.in_flight && now >= p.next_retransmit) {
      if (p.transmissions >= kMaxTransmissions) {
        p.in_flight = false;
        p.nominating = false;
        // An unanswered consent check does not fail a working pair; the consent lifetime below
        // decides that.
        if (p.state != PairState::Succeeded) {
          p.state = PairState::Failed;
        }
        check_failed_all();
      } else {
        // With prompt calls a check goes out at 0, 200, 600, 1400, 3000, 4600 and 6200 ms, and is
        // given up at 7800 ms.
        p.rto = std::min(p.rto * 2, kMaxRto);
        send_check(i, now);
      }
    }
  }
  // Consent freshness on the selected pair.
  if (selected_) {
    Pair& p = pairs_[*selected_];
    const Time last = p.last_response.value_or(now);
    // After 30 s without an answer the pair may no longer be used. Another pair that once worked
    // leaves the agent Disconnected and up for nomination; otherwise it has Failed.
    if (now >= last + kConsentLifetime) {
      p.state = PairState::Failed;
      p.nominated = false;
      selected_.reset();
      bool other = false;
      for (const auto& q : pairs_) {
        other = other || q.state == PairState::Succeeded;
      }
      set_state(other ? IceState::Disconnected : IceState::Failed);
      maybe_nominate(now);
    } else {
      if (now >= last + kDisconnectedAfter && state_ == IceState::Connected) {
        set_state(IceState::Disconnected);
        // Re-selection: the controlling side nominates the best other pair
        // that worked; the silent one stays selected until one answers.
        if (controlling_) {
          std::optional<std::size_t> other;
          for (std::size_t i = 0; i < pairs_.size(); ++i) {
            if (i != *selected_ && pairs_[i].state == PairState::Succeeded &&
                (!other || pairs_[i].priority > pairs_[*other].priority)) {
              other = i;
            }
          }
          if (other) {
            pairs_[*other].nominating = true;
            pairs_[*other].in_flight = false;
            triggered_.push_front(*other);
            next_check_ = now;
          }
        }
      }
      if (selected_ && now >= p.next_consent) {
        if (!p.in_flight) {
          send_check(*selected_, now);
        }
        std::uint64_t jitter = 0;
        (void)random_.uniform(400, jitter);
        // The random part spreads the checks around two seconds: jitter 0 gives 1800 ms, jitter
        // 300 gives 2100 ms.
        p.next_consent = now + kConsentInterval - std::chrono::milliseconds(200) +
                         std::chrono::milliseconds(jitter);
      }
    }
  }
  // This timer only wakes the agent when the grace period ends. It is cleared so next_timeout does
  // not keep returning a past time.
  if (nominate_at_ && now >= *nominate_at_) {
    nominate_at_.reset();
  }
  // Runs before the paced checks so that a nomination started here is sent in the same call.
  maybe_nominate(now);
  // Paced checks: triggered first, then the best waiting pair. Without the
  // remote credentials nothing can be checked yet (set_remote restarts it).
  if (!remote_ufrag_) {
    next_check_.reset();
  }
  if (next_check_ && now >= *next_check_) {
    std::optional<std::size_t> pick;
    while (!triggered_.empty() && !pick) {
      const std::size_t i = triggered_.front();
      triggered_.pop_front();
      if (pairs_[i].state != PairState::Failed || pairs_[i].nominating) {
        pick = i;
      }
    }
    if (!pick) {
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].state == PairState::Waiting && !pairs_[i].in_flight &&
            (!pick || pairs_[i].priority > pairs_[*pick].priority)) {
          pick = i;
        }
      }
    }
    if (pick) {
      // A nominating pair needs a new transaction, while another triggered pair still in flight
      // just repeats its current one.
      pairs_[*pick].in_flight = pairs_[*pick].in_flight && !pairs_[*pick].nominating;
      send_check(*pick, now);
      next_check_ = now + kPacing;
    } else {
      // Leaves the pacing timer off while idle; add_pair, trigger and set_remote turn it on again.
      next_check_.reset();
    }
  }
}

// Returns the earliest pending deadline, which may lie in the past, meaning the work is already
// due.
std::optional<Time> IceAgent::next_timeout() const {
  if (closed_) {
    return std::nullopt;
  }
  std::optional<Time> t = remote_ufrag_ ? next_check_ : std::nullopt;
  auto take = [&t](Time x) {
    if (!t || x < *t) {
      t = x;
    }
  };
  for (const auto& p : pairs_) {
    if (p.in_flight) {
      take(p.next_retransmit);
    }
  }
  if (selected_) {
    const Pair& p = pairs_[*selected_];
    take(p.next_consent);
    const Time last = p.last_response.value_or(p.sent_at);
    // While Connected the next event is the 6 s silence limit; after that only the 30 s consent
    // limit remains.
    take(last + (state_ == IceState::Connected ? kDisconnectedAfter : kConsentLifetime));
  }
  if (nominate_at_) {
    take(*nominate_at_);
  }
  return t;
}

std::optional<SelectedPair> IceAgent::selected() const {
  if (!selected_) {
    return std::nullopt;
  }
  const Pair& p = pairs_[*selected_];
  return SelectedPair{locals_[p.local], remotes_[p.remote]};
}

std::optional<std::pair<SocketAddress, SocketAddress>> IceAgent::selected_path() const {
  if (!selected_) {
    return std::nullopt;
  }
  const Pair& p = pairs_[*selected_];
  return std::pair{locals_[p.local].base, remotes_[p.remote].address};
}

std::optional<std::chrono::microseconds> IceAgent::rtt() const {
  if (!selected_) {
    return std::nullopt;
  }
  return pairs_[*selected_].rtt;
}

// Stops checks, timers and STUN handling for good, but leaves queued packets and the Closed change
// for the caller to collect.
void IceAgent::close() {
  closed_ = true;
  set_state(IceState::Closed);
}

}  // namespace ostrel::rtc
