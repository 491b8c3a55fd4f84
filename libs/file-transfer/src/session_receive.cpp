// The receiving side of a transfer session: deciding on each Offer,
// checking every data frame against its transfer before the receiving
// worker gets it, granting credit as the worker stores, reporting the end of
// each file, and asking the peer for listings and files.

#include <algorithm>
#include <string_view>
#include <utility>

#include "ostrel/file-protocol/names.hpp"
#include "session_impl.hpp"

namespace ostrel::file_transfer {
namespace {

namespace ev = receiver_event;
namespace cmd = receiver_command;

// The blocks that lie below `offset`, the last one possibly partial.
std::uint64_t blocks_below(std::uint64_t offset) {
  return (offset + kSessionBlock - 1) / kSessionBlock;
}

}  // namespace

void TransferSession::Impl::send_worker(ReceiverCommand command) {
  if (receiver) {
    (void)receiver->send(std::move(command));
  }
}

bool TransferSession::Impl::on_offer(const v2::Offer& m) {
  if (!peer_tid(m.tid) || m.tid <= peer_last_tid) {
    return false;
  }
  peer_last_tid = m.tid;
  if (find_receive_by_key(m.key) != nullptr || find_entry(m.key) != nullptr) {
    return false;
  }
  transfer_table_upsert_offer(*table, m.key, m.name, Direction::Incoming, m.size, m.hold);
  if (m.hold) {
    send_worker(cmd::Probe{m.key, m.size, m.mtime_ns});
    return true;
  }
  FailCode code = FailCode::None;
  if (!allowed(PermissionDirection::Write)) {
    code = FailCode::Denied;
  } else if (options.max_file_bytes && m.size > *options.max_file_bytes) {
    code = FailCode::Limit;
  }
  if (code == FailCode::None) {
    ReceiveState r;
    r.key = m.key;
    r.name = m.name;
    r.offered_at = now();
    r.size = m.size;
    receives.emplace(m.tid, std::move(r));
    send_worker(cmd::Start{m.key, m.name, m.size, m.mtime_ns, m.tid});
    return true;
  }
  queue_control(v2::Failed{m.tid, *to_wire(code)});
  record_transfer_failure(m.key, m.name, code);
  return true;
}

bool TransferSession::Impl::on_data_frame(Bytes frame) {
  auto parsed = v2::parse_xfer_data_frame(frame);
  if (!parsed) {
    return false;
  }
  const std::uint32_t tid = std::visit([](const auto& f) { return f.tid; }, *parsed);
  if (!peer_tid(tid)) {
    return false;
  }
  auto it = receives.find(tid);
  if (it == receives.end()) {
    return tid <= peer_last_tid;  // a transfer that has just ended: dropped
  }
  ReceiveState& r = it->second;
  if (!r.accepted || r.finished) {
    return false;
  }
  if (const auto* chunk = std::get_if<v2::Chunk>(&*parsed)) {
    const std::uint64_t n = chunk->payload.size();
    const std::uint64_t end = chunk->offset + n;
    if (chunk->offset != r.received || end > r.credit || end > r.size ||
        (chunk->offset >> 20) != r.blocks || ((end - 1) >> 20) != (chunk->offset >> 20)) {
      return false;
    }
    // Every check comes before any change: a refused frame leaves the
    // expected offset and the in-flight counter as they were.
    std::atomic<std::uint64_t>& in_flight = receiver->in_flight();
    if (in_flight.load() > kMaxInFlightBytes) {
      return false;
    }
    r.received = end;
    in_flight.fetch_add(n);
    send_worker(cmd::Chunk{std::move(frame), tid});
    return true;
  }
  if (const auto* block = std::get_if<v2::BlockDigest>(&*parsed)) {
    if (block->index != r.blocks || r.size == 0 ||
        std::min(r.size, (std::uint64_t{block->index} + 1) * kSessionBlock) != r.received) {
      return false;
    }
    ++r.blocks;
    send_worker(cmd::BlockDigest{block->sha256, tid, block->index});
    return true;
  }
  const auto& digest = std::get<v2::PrefixDigest>(*parsed);
  if (digest.offset != r.size || digest.offset != r.received || r.blocks != blocks_below(r.size)) {
    return false;
  }
  r.finished = true;
  send_worker(cmd::FileDigest{digest.sha256, digest.offset, tid});
  return true;
}

void TransferSession::Impl::handle_worker_event(ReceiverEvent& event) {
  std::visit(
      [this](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Want>) {
          auto it = receives.find(e.tid);
          if (it == receives.end()) {
            return;
          }
          ReceiveState& r = it->second;
          r.accepted = true;
          r.received = e.from;
          r.written = e.from;
          // All data may already be here, up to a last partial block.
          r.blocks = blocks_below(e.from);
          r.credit = std::min(e.from + window, r.size);
          queue_control(v2::Want{e.tid, e.from, std::move(e.checks), r.credit});
          transfer_table_mark_transferring(*table, r.key, r.size, e.from, now());
          if (e.from > 0) {
            push_usage("xfer_resume", resume_bucket(e.from, r.size));
          }
        } else if constexpr (std::is_same_v<E, ev::Progress>) {
          auto it = receives.find(e.tid);
          if (it == receives.end()) {
            return;
          }
          ReceiveState& r = it->second;
          r.written = e.written;
          const std::uint64_t grant = std::min(e.written + window, r.size);
          if (grant > r.credit && (grant - r.credit >= window / 4 || grant == r.size)) {
            r.credit = grant;
            queue_control(v2::Credit{e.tid, r.credit});
          }
          if (e.written % kSessionBlock == 0 || e.written == r.size) {
            transfer_table_record_progress(*table, r.key, e.written, now());
          }
        } else if constexpr (std::is_same_v<E, ev::Verifying>) {
          if (auto it = receives.find(e.tid); it != receives.end()) {
            transfer_table_mark_verifying(*table, it->second.key);
          }
        } else if constexpr (std::is_same_v<E, ev::Done>) {
          queue_control(v2::Done{e.tid, e.saved_as});
          auto it = receives.find(e.tid);
          if (it == receives.end()) {
            return;
          }
          const ReceiveState r = std::move(it->second);
          receives.erase(it);
          transfer_table_mark_completed(*table, r.key, r.size, now(), e.saved_as);
          record_transfer_done(r.size, r.offered_at, e.verify_ms);
          push_event(event::Done{r.name, e.saved_as, r.size, true});
        } else if constexpr (std::is_same_v<E, ev::Failed>) {
          queue_control(v2::Failed{e.tid, *to_wire(e.code)});
          auto it = receives.find(e.tid);
          if (it == receives.end()) {
            return;
          }
          const ReceiveState r = std::move(it->second);
          receives.erase(it);
          if (e.code == FailCode::Denied) {
            transfer_table_mark_paused(*table, r.key);
            push_usage("xfer_fail", "denied");
            return;
          }
          if (e.code == FailCode::Integrity) {
            push_usage("xfer_restart", "integrity");
          }
          record_transfer_failure(r.key, r.name, e.code);
        } else if constexpr (std::is_same_v<E, ev::Paused>) {
          queue_control(v2::Paused{e.key, e.at});
          transfer_table_mark_paused_at(*table, e.key, e.at);
        } else if constexpr (std::is_same_v<E, ev::Probed>) {
          transfer_table_set_done(*table, e.key, e.from, e.no_space);
        } else if constexpr (std::is_same_v<E, ev::Discarded>) {
          transfer_table_mark_cancelled(*table, e.key);
        } else {
          static_assert(std::is_same_v<E, ev::Recovered>);
          transfer_table_upsert_completed(*table, "recovered:" + e.saved_as, e.name,
                                          Direction::Incoming, 0, e.saved_as);
          push_event(event::Done{e.name, e.saved_as, 0, true});
        }
      },
      event);
}

void TransferSession::Impl::on_receiver_failed(const v2::Failed& m) {
  auto it = receives.find(m.tid);
  if (it == receives.end()) {
    return;
  }
  const ReceiveState r = std::move(it->second);
  receives.erase(it);
  const FailCode code = from_wire(m.code);
  if (code == FailCode::Invalid || code == FailCode::NotFound || code == FailCode::Integrity) {
    send_worker(cmd::Discard{r.key, false});
  } else {
    send_worker(cmd::Pause{m.tid, false});
  }
  record_transfer_failure(r.key, r.name, code);
}

bool TransferSession::Impl::on_restart(const v2::Restart& m) {
  if (!peer_tid(m.tid)) {
    return false;
  }
  auto it = receives.find(m.tid);
  if (it == receives.end()) {
    return true;
  }
  const std::string key = it->second.key;
  receives.erase(it);
  send_worker(cmd::Discard{key, false});
  transfer_table_reset_cancelled(*table, key);
  transfer_table_remove(*table, key);
  return true;
}

void TransferSession::Impl::ask_get(const std::string& path) {
  if (!file_protocol::is_valid_relative_path(path, false)) {
    return;
  }
  queue_control(v2::Get{take_rid(), path});
}

void TransferSession::Impl::ask_list(const std::string& path, const std::string& after) {
  if (!file_protocol::is_valid_relative_path(path, true) ||
      (!after.empty() && !file_protocol::is_valid_received_name(after))) {
    return;
  }
  const std::uint64_t r = take_rid();
  listings[r] = path;
  queue_control(v2::List{r, path, after});
}

bool TransferSession::Impl::on_listed(const v2::Listed& m) {
  auto it = listings.find(m.rid);
  if (it == listings.end()) {
    return false;
  }
  std::string path = std::move(it->second);
  listings.erase(it);
  listed_path = path;
  transfer_table_set_listing(*table, std::move(path), m.entries, m.next);
  if (std::exchange(relist_due, false) && listings.empty()) {
    ask_list(*listed_path, "");
  }
  return true;
}

void TransferSession::Impl::relist_after_placed(std::string_view saved_as) {
  // Nothing listed yet: the supporter's list of the host's folder shows its
  // top (where the files land) as soon as the host lets it be read.
  if (!listed_path && (options.role != SessionRole::Viewer || peer_send != 1)) {
    return;
  }
  const std::string listed = listed_path.value_or(std::string());
  const std::size_t slash = saved_as.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : saved_as.substr(0, slash);
  const bool inside =
      listed.empty() || folder == listed ||
      (folder.size() > listed.size() && folder.starts_with(listed) && folder[listed.size()] == '/');
  if (!inside) {
    return;
  }
  // One listing at a time: a file placed while one is on the way may not be
  // in it, so another follows it.
  if (!listings.empty()) {
    relist_due = true;
    return;
  }
  ask_list(listed, "");
}

void TransferSession::Impl::on_refused(const v2::Refused& m) {
  const FailCode code = from_wire(m.code);
  auto it = listings.find(m.rid);
  if (it == listings.end()) {
    push_usage("xfer_fail", fail_code_name(code));
    return;
  }
  std::string path = std::move(it->second);
  listings.erase(it);
  relist_due = false;
  transfer_table_set_listing_refused(*table, std::move(path), code);
}

}  // namespace ostrel::file_transfer
