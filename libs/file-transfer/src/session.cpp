/*
 * Runs one end of a transfer session: it turns control messages from the peer and commands from
 * the table into calls on the sending, receiving and pausing code, and gathers replies in the
 * control queue for the transport to take. begin_transfer_session checks the options, starts the
 * receiver and loads the stored queue; after that poll has to be called regularly, since commands,
 * worker events, queue writes and stall checks are handled there. Outgoing entries live in a list
 * with a map of iterators by key, and changed keys are collected until persist_outgoing_queue
 * stores them. The destructor closes the session if nobody has.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "session_impl.hpp"

namespace ostrel::file_transfer {

namespace {

// Adding 2 to any tid below this limit still fits in 32 bits, so take_tid cannot wrap round to 0.
constexpr std::uint32_t kLastTid = 4294967294u;

}  // namespace

std::optional<std::string> new_transfer_key(base::Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random.fill(bytes)) {
    return std::nullopt;
  }
  return hex_lower(bytes);
}

// The upper bounds are exclusive: a file of exactly 1048576 bytes is in "size_lt100m".
std::string_view size_bucket(std::uint64_t size) {
  constexpr std::uint64_t MiB = 1048576;
  constexpr std::uint64_t GiB = 1073741824;
  if (size < MiB) {
    return "size_lt1m";
  }
  if (size < 100 * MiB) {
    return "size_lt100m";
  }
  if (size < GiB) {
    return "size_lt1g";
  }
  if (size < 10 * GiB) {
    return "size_lt10g";
  }
  return "size_ge10g";
}

// Each lower bound belongs to its bucket, so 20 gives "mbps_20_30". A NaN fails every comparison
// and ends in the last bucket.
std::string_view rate_bucket(double mbps) {
  if (mbps < 1) {
    return "mbps_lt1";
  }
  if (mbps < 5) {
    return "mbps_1_5";
  }
  if (mbps < 20) {
    return "mbps_5_20";
  }
  if (mbps < 30) {
    return "mbps_20_30";
  }
  if (mbps < 100) {
    return "mbps_30_100";
  }
  if (mbps < 300) {
    return "mbps_100_300";
  }
  return "mbps_300plus";
}

// An empty file divides by 1 and gives 0 percent. The division rounds down, so 249 of 1000 is 24
// and falls in "pct_lt25", while 250 of 1000 is 25 and falls in "pct_25_50".
std::string_view resume_bucket(std::uint64_t from, std::uint64_t size) {
  const std::uint64_t total = size == 0 ? 1 : size;
  // from <= size < 2^53, so from * 100 cannot overflow.
  const std::uint64_t pct = from * 100 / total;
  if (pct <= 24) {
    return "pct_lt25";
  }
  if (pct < 50) {
    return "pct_25_50";
  }
  if (pct < 75) {
    return "pct_50_75";
  }
  return "pct_75plus";
}

// options is declared before window, so window reads the member that has already been filled, not
// the moved-from parameter.
TransferSession::Impl::Impl(TransferSessionOptions o, std::shared_ptr<TransferTable> t)
    : options(std::move(o)), table(std::move(t)), window(options.window) {
  // The host allots even tids and the other side odd ones, so both can number transfers without
  // agreeing first; own_tid relies on this.
  next_tid = options.role == SessionRole::Host ? 2 : 1;
  // Set back by more than the one-second interval, so that the first poll checks the permissions
  // at once.
  last_permission_check = now() - std::chrono::seconds(5);
}

TransferSession::Impl::~Impl() {
  close();
}

bool TransferSession::Impl::allowed(PermissionDirection d) const {
  return allowed_now(*options.permission, d, *options.clock);
}

// Tid 0 belongs to neither side. For the host 4 is its own and 5 is the peer's; for the other role
// it is the reverse.
bool TransferSession::Impl::own_tid(std::uint32_t tid) const {
  const bool even = tid % 2 == 0;
  return tid != 0 && even == (options.role == SessionRole::Host);
}

// Steps by 2 to keep the parity of the role. At the top the counter stays where it is and the last
// tid is returned again.
std::uint32_t TransferSession::Impl::take_tid() {
  const std::uint32_t tid = next_tid;
  if (next_tid < kLastTid) {
    next_tid += 2;
  }
  return tid;
}

std::uint64_t TransferSession::Impl::take_rid() {
  const std::uint64_t r = rid;
  if (rid < file_protocol::kMaxWireValue) {
    ++rid;
  }
  return r;
}

// A message that cannot be encoded is not queued, and the caller is not told.
void TransferSession::Impl::queue_control(const v2::Control& message) {
  if (auto frame = v2::encode_xfer_control_frame(message)) {
    control.push_back(std::move(*frame));
  }
}

void TransferSession::Impl::push_usage(std::string_view event, std::string_view outcome) {
  transfer_table_push_event(*table, event::Usage{std::string(event), std::string(outcome)});
}

void TransferSession::Impl::push_event(TransferEvent e) {
  transfer_table_push_event(*table, std::move(e));
}

// The sent values start at 2, which matches neither 0 nor 1, so the first call sends a Hello
// whatever the permissions are. Later calls send one only when either of them has changed.
void TransferSession::Impl::send_hello_if_changed() {
  const std::uint8_t s = allowed(PermissionDirection::Read) ? 1 : 0;
  const std::uint8_t r = allowed(PermissionDirection::Write) ? 1 : 0;
  if (s == sent_send && r == sent_receive) {
    return;
  }
  sent_send = s;
  sent_receive = r;
  queue_control(v2::Hello{2, s == 1, r == 1});
}

// The pointer stays valid while other entries are added or removed, because list nodes do not
// move; it ends with the removal of this entry.
Entry* TransferSession::Impl::find_entry(std::string_view key) {
  auto it = entry_by_key.find(std::string(key));
  return it == entry_by_key.end() ? nullptr : &*it->second;
}

// The key must not be in the queue yet: the map would point to the new entry and the older one
// would stay in the list, out of reach. The key is copied first because the entry is moved from.
void TransferSession::Impl::append_entry(Entry entry) {
  std::string key = entry.key;
  entries.push_back(std::move(entry));
  entry_by_key[std::move(key)] = std::prev(entries.end());
}

void TransferSession::Impl::remove_entry(std::string_view key) {
  auto it = entry_by_key.find(std::string(key));
  if (it == entry_by_key.end()) {
    return;
  }
  entries.erase(it->second);
  entry_by_key.erase(it);
}

// The set keeps a key from being listed twice, while the vector keeps the order in which keys
// first changed.
void TransferSession::Impl::mark_changed(std::string_view key) {
  if (changed_set.insert(std::string(key)).second) {
    changed.emplace_back(key);
  }
}

// Leaves tid untouched when nothing is found. send_by_key and sends must be changed together,
// since at() throws if the tid is missing from sends.
SendState* TransferSession::Impl::find_send_by_key(std::string_view key, std::uint32_t* tid) {
  auto it = send_by_key.find(std::string(key));
  if (it == send_by_key.end()) {
    return nullptr;
  }
  if (tid != nullptr) {
    *tid = it->second;
  }
  return &sends.at(it->second);
}

// A scan over the accepted files, as receives is indexed by tid alone.
ReceiveState* TransferSession::Impl::find_receive_by_key(std::string_view key, std::uint32_t* tid) {
  for (auto& [t, r] : receives) {
    if (r.key == key) {
      if (tid != nullptr) {
        *tid = t;
      }
      return &r;
    }
  }
  return nullptr;
}

// Hands over the changed keys with copies of those entries that still exist; a key whose entry is
// gone is deleted from the file. The list of changes is emptied first, so on failure the keys are
// marked again for a later attempt.
void TransferSession::Impl::persist_outgoing_queue() {
  dirty = false;
  std::vector<std::string> keys;
  keys.swap(changed);
  changed_set.clear();
  std::vector<Entry> copies;
  for (const std::string& k : keys) {
    if (const Entry* e = find_entry(k)) {
      copies.push_back(*e);
    }
  }
  // Set even if the write fails. As dirty is already false, the retry from poll then waits a
  // second instead of running on each call.
  last_write = now();
  if (!send_queue::update_send_queue(options.queue_file, keys, copies, *options.clock)) {
    for (const std::string& k : keys) {
      mark_changed(k);
    }
  }
}

// The steps build on each other: commands and worker events come first, and the queue changes that
// set dirty are stored before new transfers start.
void TransferSession::Impl::poll() {
  for (TransferCommand& c : transfer_table_take_commands(*table)) {
    run_command(c);
  }
  if (now() - last_permission_check >= std::chrono::seconds(1)) {
    last_permission_check = now();
    send_hello_if_changed();
  }
  if (receiver) {
    while (auto e = receiver->try_event()) {
      handle_worker_event(*e);
    }
  }
  if (dirty) {
    if (!changed.empty()) {
      persist_outgoing_queue();
    } else {
      dirty = false;
    }
  }
  // 2 means that the peer's Hello has not arrived. Until then nothing is offered, because it is
  // not known whether the peer accepts files; held offers go out once per session.
  if (peer_send != 2) {
    if (!held_offers_sent) {
      held_offers_sent = true;
      send_held_offers();
    }
    start_transfers();
  }
  stall_check();
  // Changes marked without dirty, such as those from loading the queue or from a failed write, are
  // stored here, at most once a second after the first write.
  if (!changed.empty() && (!last_write || now() - *last_write >= std::chrono::seconds(1))) {
    persist_outgoing_queue();
  }
}

// Usage events go to the usage callback alone; all others go to the journal first and then to the
// outcome sink.
void TransferSession::Impl::flush_events() {
  for (TransferEvent& e : transfer_table_take_events(*table)) {
    if (const auto* usage = std::get_if<event::Usage>(&e)) {
      if (options.usage) {
        options.usage(usage->event, usage->outcome);
      }
      continue;
    }
    if (options.journal) {
      options.journal(e);
    }
    if (options.outcome_sink) {
      options.outcome_sink(e);
    }
  }
}

// The result is false only when one of the handlers that return a bool rejects the message; the
// other kinds always count as handled.
bool TransferSession::Impl::handle_control(const v2::Control& message) {
  return std::visit(
      [this](const auto& m) -> bool {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, v2::Hello>) {
          peer_send = m.send ? 1 : 0;
          peer_receive = m.receive ? 1 : 0;
          transfer_table_set_peer_permissions(*table, m.send, m.receive);
          return true;
        } else if constexpr (std::is_same_v<M, v2::List>) {
          serve_listing(m);
          return true;
        } else if constexpr (std::is_same_v<M, v2::Listed>) {
          return on_listed(m);
        } else if constexpr (std::is_same_v<M, v2::Refused>) {
          on_refused(m);
          return true;
        } else if constexpr (std::is_same_v<M, v2::Get>) {
          serve_fetch(m);
          return true;
        } else if constexpr (std::is_same_v<M, v2::Offer>) {
          return on_offer(m);
        } else if constexpr (std::is_same_v<M, v2::Want>) {
          return on_want(m);
        } else if constexpr (std::is_same_v<M, v2::Credit>) {
          return on_credit(m);
        } else if constexpr (std::is_same_v<M, v2::Done>) {
          return on_done(m);
        } else if constexpr (std::is_same_v<M, v2::Failed>) {
          // Both directions share this message, and the parity of the tid tells them apart: on the
          // host, tid 4 goes to on_sender_failed and tid 5 to on_receiver_failed.
          if (own_tid(m.tid)) {
            on_sender_failed(m);
          } else {
            on_receiver_failed(m);
          }
          return true;
        } else if constexpr (std::is_same_v<M, v2::Restart>) {
          return on_restart(m);
        } else if constexpr (std::is_same_v<M, v2::Pause>) {
          // The false marks a request from the peer, here and for Resume and Cancel, so that the
          // handler does not send the same request back.
          pause_transfer(m.key, false);
          return true;
        } else if constexpr (std::is_same_v<M, v2::Paused>) {
          on_paused(m);
          return true;
        } else if constexpr (std::is_same_v<M, v2::Resume>) {
          resume_transfer(m.key, false);
          return true;
        } else if constexpr (std::is_same_v<M, v2::Cancel>) {
          cancel_transfer(m.key, false);
          return true;
        } else {
          // Cancelled answers a cancel already carried out on this side, so nothing is left to do.
          // A message type added later fails to compile here until it gets a branch.
          static_assert(std::is_same_v<M, v2::Cancelled>);
          return true;
        }
      },
      message);
}

// Runs once; later calls return at the flag. Readers stop before their states are cleared, pending
// queue changes are stored, and the receiver gets up to 1500 ms to finish. The events are flushed
// last, so that those still in the table reach the callbacks.
void TransferSession::Impl::close() {
  if (closed) {
    return;
  }
  closed = true;
  for (auto& [tid, s] : sends) {
    if (s.reader) {
      s.reader->stop();
      s.reader.reset();
    }
  }
  data.clear();
  current.reset();
  if (!changed.empty()) {
    persist_outgoing_queue();
  }
  if (receiver) {
    (void)receiver->close(std::chrono::milliseconds(1500));
    receiver.reset();
  }
  sends.clear();
  send_by_key.clear();
  transfer_table_disconnect(*table);
  flush_events();
}

TransferSession::TransferSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TransferSession::~TransferSession() = default;

// False means that the frame did not parse or that its handler rejected the message.
bool TransferSession::handle_control_message(std::span<const std::uint8_t> frame) {
  auto message = v2::parse_xfer_control_frame(frame);
  if (!message) {
    return false;
  }
  return impl_->handle_control(*message);
}

bool TransferSession::handle_data_frame(file_protocol::Bytes frame) {
  return impl_->on_data_frame(std::move(frame));
}

std::optional<file_protocol::Bytes> TransferSession::take_control_frame() {
  if (impl_->control.empty()) {
    return std::nullopt;
  }
  Bytes frame = std::move(impl_->control.front());
  impl_->control.pop_front();
  return frame;
}

// Puts a frame that could not be sent back at the front. It must be returned before the next one
// is taken, or the order of the control messages changes.
void TransferSession::return_control_frame(file_protocol::Bytes frame) {
  impl_->control.push_front(std::move(frame));
}

const file_protocol::Bytes* TransferSession::peek_data_frame() {
  return impl_->peek_data_frame();
}

void TransferSession::data_frame_sent() {
  impl_->data_frame_sent();
}

void TransferSession::poll() {
  impl_->poll();
  impl_->flush_events();
}

// An entry in receives counts as pending even while no frame is queued.
bool TransferSession::has_pending_output() const {
  return !impl_->control.empty() || !impl_->data.empty() || impl_->current.has_value() ||
         !impl_->receives.empty();
}

// Needs an absolute folder, a window of at least kSessionBlock, a permission and a table; a
// missing clock or random source is replaced by the system one. The receiver is started before the
// session is built, so its failure returns an error with the table still untouched.
expected<std::unique_ptr<TransferSession>, platform::IoError> begin_transfer_session(
    TransferSessionOptions options, std::shared_ptr<TransferTable> table) {
  if (!options.folder.is_absolute() || options.window < kSessionBlock || !options.permission ||
      !table) {
    return make_unexpected(platform::IoError::of(platform::IoKind::InvalidInput));
  }
  if (!options.clock) {
    options.clock = system_shared_clock();
  }
  if (options.random == nullptr) {
    options.random = &base::system_random();
  }
  std::optional<std::filesystem::path> index_path;
  // The index of received files lies beside the queue file; without a queue file there is none.
  if (options.queue_file) {
    index_path = options.queue_file->parent_path() / "received.json";
  }
  auto receiver = spawn_transfer_receiver(
      ReceiverOptions{options.folder, options.peer, options.permission, index_path, options.clock,
                      options.probes, options.tuning});
  if (!receiver) {
    return make_unexpected(receiver.error());
  }
  auto impl = std::make_unique<TransferSession::Impl>(std::move(options), std::move(table));
  impl->receiver.emplace(std::move(*receiver));
  TransferSession::Impl& s = *impl;
  // The options were moved into the session above, so from here on they are read through this
  // reference.
  const TransferSessionOptions& o = s.options;

  if (s.allowed(PermissionDirection::Read) || s.allowed(PermissionDirection::Write)) {
    // If the folder cannot be opened, share stays empty and the session begins all the same.
    if (auto folder = platform::Folder::open_path(o.folder)) {
      s.share = ShareRoot{o.folder, o.permission, std::move(*folder)};
    }
  }
  for (Entry& e : send_queue::load_send_queue_entries(o.queue_file, *o.clock)) {
    // Entries left out here stay in the file, because an update touches only the keys it is given.
    if (e.peer != o.peer || (o.same_session_only && e.session != o.session)) {
      continue;
    }
    if (s.find_entry(e.key) != nullptr) {
      continue;  // a key stored twice: the first one counts
    }
    // On the host, an entry queued in another session comes back paused and does not start by
    // itself. It is marked as changed before the move below empties its key, and the first poll
    // stores the new intent.
    if (o.role == SessionRole::Host && e.intent != send_queue::Intent::Paused &&
        e.session != o.session) {
      e.intent = send_queue::Intent::Paused;
      s.mark_changed(e.key);
    }
    s.append_entry(std::move(e));
  }
  const base::MonoTime now = s.now();
  for (const Entry& e : s.entries) {
    const bool paused = e.intent == send_queue::Intent::Paused;
    transfer_table_upsert(*s.table, e.key, e.name, Direction::Outgoing, e.size,
                          paused ? TransferPhase::Paused : TransferPhase::Waiting, now,
                          EntryProgress{e.size, e.at, e.no_space});
  }
  transfer_table_mark_connected(*s.table);
  s.push_usage("xfer_negotiated", "v2");
  s.send_hello_if_changed();
  return std::unique_ptr<TransferSession>(new TransferSession(std::move(impl)));
}

}  // namespace ostrel::file_transfer
