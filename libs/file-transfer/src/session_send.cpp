// The sending side of a transfer session: queuing files, serving the
// peer's listings and fetches, offering, answering Want with a reading
// worker, sending the reader's frames under credit, stalls, and the receiver's
// Done, Failed and Paused.

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "ostrel/file-protocol/names.hpp"
#include "session_impl.hpp"
#include "store_files.hpp"

namespace ostrel::file_transfer {
namespace {

using platform::EntryType;

// More files than this are not taken from one folder tree.
constexpr std::size_t kMaxFolderFiles = 10000;
constexpr int kMaxFolderDepth = 15;

struct ListedFile {
  std::filesystem::path path;
  std::string relative;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
};

std::uint64_t mtime_of(const std::optional<platform::FileTime>& t) {
  return t ? platform::unix_nanoseconds_of(*t) : 0;
}

void list_folder_for_send(const platform::Folder& folder, const std::filesystem::path& path,
                          const std::string& prefix, int depth, std::vector<ListedFile>& out) {
  if (depth > kMaxFolderDepth || out.size() >= kMaxFolderFiles) {
    return;
  }
  std::vector<platform::ListedEntry> listed;
  {
    auto listing = folder.list();
    if (!listing) {
      return;
    }
    while (true) {
      auto e = listing->next();
      if (!e || !*e) {
        break;
      }
      listed.push_back(std::move(**e));
    }
  }
  std::sort(listed.begin(), listed.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::ListedEntry& e : listed) {
    if (out.size() >= kMaxFolderFiles) {
      return;
    }
    const std::string relative = prefix + "/" + e.name;
    if (!file_protocol::is_valid_received_name(e.name) ||
        !file_protocol::is_valid_relative_path(relative, false) || !e.info) {
      continue;
    }
    if (e.info->type == EntryType::Folder) {
      if (auto sub = folder.open_folder(e.name)) {
        list_folder_for_send(*sub, path / e.name, relative, depth + 1, out);
      }
    } else if (e.info->type == EntryType::File) {
      out.push_back({path / e.name, relative, e.info->size, mtime_of(e.info->modified)});
    }
  }
}

FailCode v2_code(FileCode code) {
  switch (code) {
    case FileCode::Denied:
      return FailCode::Denied;
    case FileCode::NotFound:
      return FailCode::NotFound;
    case FileCode::Limit:
      return FailCode::Limit;
    default:
      return FailCode::Io;
  }
}

// The lstat of a local path, or nothing.
std::optional<struct ::stat> local_attributes(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return st;
}

std::uint64_t mtime_of(const struct ::stat& st) {
  return platform::unix_nanoseconds_of(
      platform::FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)});
}

}  // namespace

void TransferSession::Impl::send_paths(const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    const auto st = local_attributes(path);
    if (!st || S_ISLNK(st->st_mode)) {
      continue;
    }
    const std::string name = path.filename().string();
    if (!file_protocol::is_valid_received_name(name)) {
      continue;
    }
    if (S_ISDIR(st->st_mode)) {
      auto folder = platform::Folder::open_path(path);
      if (!folder) {
        continue;
      }
      std::vector<ListedFile> files;
      list_folder_for_send(*folder, path, name, 1, files);
      for (ListedFile& f : files) {
        if (auto e = new_outgoing_entry(send_queue::Local{std::move(f.path)}, std::move(f.relative),
                                        f.size, f.mtime_ns)) {
          add_outgoing_entry(std::move(*e));
        }
      }
    } else if (S_ISREG(st->st_mode)) {
      if (auto e = new_outgoing_entry(send_queue::Local{path}, name,
                                      static_cast<std::uint64_t>(st->st_size), mtime_of(*st))) {
        add_outgoing_entry(std::move(*e));
      }
    }
  }
}

std::optional<Entry> TransferSession::Impl::new_outgoing_entry(send_queue::Source source,
                                                               std::string name, std::uint64_t size,
                                                               std::uint64_t mtime_ns) {
  auto key = new_transfer_key(*options.random);
  if (!key) {
    return std::nullopt;
  }
  Entry e;
  e.key = std::move(*key);
  e.peer = options.peer;
  e.session = options.session;
  e.source = std::move(source);
  e.name = std::move(name);
  e.size = size;
  e.mtime_ns = mtime_ns;
  e.created_at = unix_seconds_or_zero(*options.clock);
  return e;
}

void TransferSession::Impl::add_outgoing_entry(Entry entry) {
  transfer_table_upsert_enqueued(*table, entry.key, entry.name, Direction::Outgoing, entry.size);
  mark_changed(entry.key);
  dirty = true;
  append_entry(std::move(entry));
}

expected<TransferSession::Impl::OpenedSource, FailCode> TransferSession::Impl::open_share_file(
    std::string_view path) {
  if (!share) {
    return make_unexpected(FailCode::Io);
  }
  auto opened =
      open_store_file(share->folder, path, std::nullopt, [this]() -> std::optional<FileCode> {
        return store_verdict(*share->permission, PermissionDirection::Read, *options.clock);
      });
  if (!opened) {
    return make_unexpected(v2_code(opened.error()));
  }
  return OpenedSource{std::move(opened->file), opened->size, opened->mtime_ns};
}

expected<TransferSession::Impl::OpenedSource, FailCode> TransferSession::Impl::open_entry_source(
    const Entry& entry) {
  if (const auto* s = std::get_if<send_queue::Share>(&entry.source)) {
    return open_share_file(s->path);
  }
  const std::filesystem::path& path = std::get<send_queue::Local>(entry.source).path;
  const auto st = local_attributes(path);
  if (!st) {
    return make_unexpected(failure_code_for_io_error(platform::IoError::from_errno(errno)));
  }
  if (!S_ISREG(st->st_mode)) {
    return make_unexpected(FailCode::NotFound);  // a folder, a link or no file at all
  }
  auto parent = platform::Folder::open_path(path.parent_path());
  if (!parent) {
    return make_unexpected(failure_code_for_io_error(parent.error()));
  }
  auto file = parent->open_file(path.filename().string(), {});
  if (!file) {
    return make_unexpected(failure_code_for_io_error(file.error()));
  }
  auto info = file->info();
  if (!info) {
    return make_unexpected(failure_code_for_io_error(info.error()));
  }
  return OpenedSource{std::move(*file), info->size, mtime_of(info->modified)};
}

void TransferSession::Impl::fail_outgoing_entry(std::string_view key, FailCode code, bool quiet) {
  if (code == FailCode::NotFound) {
    const std::string k(key);
    remove_entry(k);
    mark_changed(k);
    if (!quiet && peer_send != 2) {
      queue_control(v2::Cancel{k});
    }
    return;
  }
  set_entry_paused(key, true);
}

void TransferSession::Impl::set_entry_paused(std::string_view key, bool paused) {
  Entry* e = find_entry(key);
  if (e == nullptr) {
    return;
  }
  const bool now_paused = e->intent == send_queue::Intent::Paused;
  if (now_paused == paused) {
    return;
  }
  e->intent = paused ? send_queue::Intent::Paused : send_queue::Intent::Queued;
  if (!paused) {
    e->no_space = false;
  }
  mark_changed(key);
  if (paused) {
    dirty = true;
  }
}

void TransferSession::Impl::record_transfer_failure(std::string_view key, std::string_view name,
                                                    FailCode code, bool moved) {
  const std::optional<TransferRow> row = transfer_table_row(*table, key);
  const bool quiet = code == FailCode::NoSpace && row && (row->done > 0 || moved);
  transfer_table_mark_failed(*table, key, quiet, code);
  push_event(event::Failed{std::string(name), row && row->direction == Direction::Incoming, code});
  push_usage("xfer_fail", fail_code_name(code));
}

void TransferSession::Impl::record_transfer_done(std::uint64_t bytes, base::MonoTime started_at,
                                                 std::uint64_t verify_ms) {
  const double seconds = std::max(std::chrono::duration<double>(now() - started_at).count(), 0.001);
  const double mbps = static_cast<double>(bytes) * 8 / seconds / 1e6;
  push_usage("xfer_done", rate_bucket(mbps));
  if (verify_ms != 0) {
    push_usage("xfer_verify", verify_ms < 1000    ? "verify_lt1s"
                              : verify_ms < 10000 ? "verify_1_10s"
                                                  : "verify_10plus");
  }
}

bool TransferSession::Impl::remove_send_state(std::uint32_t tid) {
  if (current == tid) {
    current.reset();
  }
  std::erase_if(data, [tid](const QueuedDataFrame& f) { return f.tid == tid; });
  auto it = sends.find(tid);
  if (it == sends.end()) {
    return false;
  }
  send_by_key.erase(it->second.key);
  sends.erase(it);  // stops its reading worker
  return true;
}

void TransferSession::Impl::serve_listing(const v2::List& m) {
  if (!share || !allowed(PermissionDirection::Read)) {
    queue_control(v2::Refused{m.rid, v2::FailureCode::Denied});
    return;
  }
  auto kept =
      list_store_entries(share->folder, m.path, m.after, [this]() -> std::optional<FileCode> {
        return store_verdict(*share->permission, PermissionDirection::Read, *options.clock);
      });
  if (!kept) {
    queue_control(v2::Refused{m.rid, *to_wire(v2_code(kept.error()))});
    return;
  }
  if (auto page = v2::listed_page(m.rid, *kept)) {
    queue_control(*page);
  } else {
    queue_control(v2::Refused{m.rid, v2::FailureCode::Limit});
  }
}

void TransferSession::Impl::serve_fetch(const v2::Get& m) {
  if (!file_protocol::is_valid_relative_path(m.path, false) ||
      !allowed(PermissionDirection::Read)) {
    queue_control(v2::Refused{m.rid, v2::FailureCode::Denied});
    return;
  }
  auto opened = open_share_file(m.path);
  if (!opened) {
    queue_control(v2::Refused{m.rid, *to_wire(opened.error())});
    return;
  }
  const std::uint64_t size = opened->size;
  const std::uint64_t mtime_ns = opened->mtime_ns;
  opened->file.close();
  for (Entry& e : entries) {
    const auto* s = std::get_if<send_queue::Share>(&e.source);
    if (s == nullptr || s->path != m.path) {
      continue;
    }
    if (e.intent == send_queue::Intent::Paused) {
      e.intent = send_queue::Intent::Queued;
      e.no_space = false;
      mark_changed(e.key);
      transfer_table_mark_waiting(*table, e.key);
    }
    return;
  }
  const std::size_t slash = m.path.rfind('/');
  std::string name = slash == std::string::npos ? m.path : m.path.substr(slash + 1);
  if (auto e = new_outgoing_entry(send_queue::Share{m.path}, std::move(name), size, mtime_ns)) {
    add_outgoing_entry(std::move(*e));
  }
}

void TransferSession::Impl::send_held_offers() {
  for (const Entry& e : entries) {
    if (e.intent != send_queue::Intent::Paused) {
      continue;
    }
    queue_control(v2::Offer{take_tid(), e.key, e.name, e.size, e.mtime_ns, true});
  }
}

void TransferSession::Impl::start_transfers() {
  while (sends.size() < kMaxSendingTransfers) {
    Entry* next = nullptr;
    for (Entry& e : entries) {
      if (e.intent != send_queue::Intent::Paused && send_by_key.count(e.key) == 0) {
        next = &e;
        break;
      }
    }
    if (next == nullptr) {
      return;
    }
    if (peer_receive != 1 || !allowed(PermissionDirection::Read)) {
      transfer_table_mark_direction_refused(*table, next->key);
      return;
    }
    if (!sends.empty()) {
      const bool all_small =
          next->size < kSessionBlock && std::all_of(sends.begin(), sends.end(), [](const auto& p) {
            return p.second.size < kSessionBlock;
          });
      if (!all_small) {
        return;
      }
    }
    auto opened = open_entry_source(*next);
    if (!opened) {
      const std::string key = next->key;
      const std::string name = next->name;
      fail_outgoing_entry(key, opened.error(), false);
      record_transfer_failure(key, name, opened.error());
      continue;
    }
    opened->file.close();
    if (opened->size != next->size || opened->mtime_ns != next->mtime_ns) {
      next->size = opened->size;
      next->mtime_ns = opened->mtime_ns;
      next->at = 0;
      mark_changed(next->key);
    }
    const std::uint32_t tid = take_tid();
    SendState s;
    s.key = next->key;
    s.last_credit_at = now();
    s.started_at = now();
    s.size = next->size;
    sends.emplace(tid, std::move(s));
    send_by_key[next->key] = tid;
    transfer_table_set_size(*table, next->key, next->size);
    queue_control(v2::Offer{tid, next->key, next->name, next->size, next->mtime_ns, false});
  }
}

bool TransferSession::Impl::on_want(const v2::Want& m) {
  if (!own_tid(m.tid)) {
    return false;
  }
  auto it = sends.find(m.tid);
  if (it == sends.end()) {
    return true;
  }
  SendState& s = it->second;
  if (s.phase != SendState::Offered || m.from > s.size ||
      (m.from != s.size && m.from % kSessionBlock != 0)) {
    return false;
  }
  for (const v2::Check& c : m.check) {
    if (c.index >= kMaxResumeCheckIndex || c.index * kSessionBlock >= m.from) {
      return false;
    }
  }
  const std::string key = s.key;
  Entry* entry = find_entry(key);
  if (entry == nullptr) {
    (void)remove_send_state(m.tid);
    return true;
  }
  const std::string name = entry->name;
  FailCode code = FailCode::None;
  auto opened = open_entry_source(*entry);
  if (!opened) {
    code = opened.error();
  } else if (opened->size != s.size) {
    code = FailCode::SourceChanged;
  } else {
    auto reader =
        start_reading_worker(SourceFile{std::move(opened->file), s.size, entry->mtime_ns}, m.check,
                             m.from, options.permission, options.clock, ReadFrames{m.tid, frames});
    if (!reader) {
      code = FailCode::Io;
    } else {
      s.reader.emplace(std::move(*reader));
      s.phase = SendState::Sending;
      s.credit = std::min(s.size, m.upto);
      s.sent = m.from;
      s.from = m.from;
      s.window = m.upto > m.from && m.upto < s.size ? m.upto - m.from : 0;
      s.last_credit_at = now();
      s.started_at = now();
      push_usage("xfer_start", size_bucket(s.size));
      transfer_table_mark_transferring_from(*table, key, m.from, now());
      return true;
    }
  }
  (void)remove_send_state(m.tid);
  if (code == FailCode::SourceChanged) {
    restart_transfer(m.tid, key);
    return true;
  }
  queue_control(v2::Failed{m.tid, *to_wire(code)});
  fail_outgoing_entry(key, code, true);
  record_transfer_failure(key, name, code);
  return true;
}

bool TransferSession::Impl::on_credit(const v2::Credit& m) {
  if (!own_tid(m.tid)) {
    return false;
  }
  auto it = sends.find(m.tid);
  if (it == sends.end()) {
    return true;
  }
  SendState& s = it->second;
  if (m.upto > s.credit) {
    s.credit = std::min(s.size, m.upto);
    s.last_credit_at = now();
    s.stalled = false;
    // The row shows what reached the receiver's disk: each credit is its
    // written bytes plus its window (at the end, at least the size less the
    // window). What the transport took may lie far ahead of it.
    if (s.window > 0 && s.credit > s.from + s.window) {
      transfer_table_record_progress(*table, s.key, s.credit - s.window, now());
    }
  }
  return true;
}

bool TransferSession::Impl::on_done(const v2::Done& m) {
  if (!own_tid(m.tid)) {
    return false;
  }
  auto it = sends.find(m.tid);
  if (it == sends.end()) {
    return true;
  }
  struct {
    std::string key;
    std::uint64_t size, from;
    base::MonoTime started_at;
  } const s{it->second.key, it->second.size, it->second.from, it->second.started_at};
  (void)remove_send_state(m.tid);
  std::string name;
  if (const Entry* e = find_entry(s.key)) {
    name = e->name;
  } else if (auto row = transfer_table_row(*table, s.key)) {
    name = row->name;
  }
  remove_entry(s.key);
  mark_changed(s.key);
  transfer_table_mark_completed(*table, s.key, s.size, now(), m.saved_as);
  record_transfer_done(s.size - s.from, s.started_at, 0);
  push_event(event::Done{name, m.saved_as, s.size, false});
  // The file is in the peer's folder now: the listing shown of it says so.
  relist_after_placed(m.saved_as);
  return true;
}

void TransferSession::Impl::on_sender_failed(const v2::Failed& m) {
  auto it = sends.find(m.tid);
  if (it == sends.end()) {
    return;
  }
  const std::string key = it->second.key;
  const std::uint64_t from = it->second.from;
  const bool moved = it->second.sent > from;
  (void)remove_send_state(m.tid);
  const FailCode code = from_wire(m.code);
  std::string name;
  if (Entry* e = find_entry(key)) {
    set_entry_paused(key, true);
    const std::optional<TransferRow> row = transfer_table_row(*table, key);
    const bool quiet = code == FailCode::NoSpace && row && (row->done > 0 || moved);
    if (code != FailCode::Invalid && code != FailCode::Integrity) {
      e->at = std::max(e->at, from);
    }
    e->no_space = quiet;
    mark_changed(key);
    name = e->name;
  } else if (auto row = transfer_table_row(*table, key)) {
    name = row->name;
  }
  record_transfer_failure(key, name, code, moved);
}

void TransferSession::Impl::on_paused(const v2::Paused& m) {
  Entry* e = find_entry(m.key);
  if (e == nullptr) {
    return;
  }
  e->at = std::min(e->size, m.at);
  const std::uint64_t at = e->at;
  mark_changed(m.key);
  std::uint32_t tid = 0;
  if (find_send_by_key(m.key, &tid) != nullptr) {
    (void)remove_send_state(tid);
  }
  set_entry_paused(m.key, true);
  transfer_table_mark_paused_at(*table, m.key, at);
}

void TransferSession::Impl::stall_check() {
  for (auto& [tid, s] : sends) {
    if (s.phase == SendState::Sending && s.sent >= s.credit && s.credit < s.size && !s.stalled &&
        now() - s.last_credit_at >= kStallAfter) {
      s.stalled = true;
      push_usage("xfer_stall", "credit");
    }
  }
}

void TransferSession::Impl::fail_send_from_reader(std::uint32_t tid, FailCode code) {
  const std::string key = sends.at(tid).key;
  std::string name;
  if (const Entry* e = find_entry(key)) {
    name = e->name;
  }
  (void)remove_send_state(tid);
  set_entry_paused(key, true);
  if (code == FailCode::SourceChanged) {
    restart_transfer(tid, key);
    return;
  }
  queue_control(v2::Failed{tid, *to_wire(code)});
  fail_outgoing_entry(key, code, true);
  record_transfer_failure(key, name, code);
}

const Bytes* TransferSession::Impl::peek_data_frame() {
  if (data.empty()) {
    // The current transfer goes on while its reader has something; when it
    // has nothing yet, the next transfer that has takes over, so that many
    // small files do not wait for each other's readers one by one.
    std::vector<std::uint32_t> order;
    if (current && sends.count(*current) != 0 && sends.at(*current).phase == SendState::Sending) {
      order.push_back(*current);
    }
    for (const auto& [t, st] : sends) {
      if (st.phase == SendState::Sending && (!current || t != *current)) {
        order.push_back(t);
      }
    }
    if (order.empty()) {
      current.reset();
      return nullptr;
    }
    std::optional<std::uint32_t> taken;
    ChannelReceiver<ReadMessage>::Result r;
    for (const std::uint32_t t : order) {
      SendState& st = sends.at(t);
      if (!st.reader) {
        fail_send_from_reader(t, FailCode::Io);
        return nullptr;
      }
      r = st.reader->try_take();
      if (r.status == ChannelReceiver<ReadMessage>::Status::Disconnected) {
        fail_send_from_reader(t, FailCode::Io);
        return nullptr;
      }
      if (r.status == ChannelReceiver<ReadMessage>::Status::Value) {
        taken = t;
        break;
      }
    }
    if (!taken) {
      current = order.front();
      return nullptr;
    }
    current = *taken;
    const std::uint32_t tid = *taken;
    SendState& s = sends.at(tid);
    ReadMessage& message = *r.value;
    if (auto* block = std::get_if<read_message::Block>(&message)) {
      // The reader's frames go out as they are.
      std::uint64_t end = block->offset;
      for (Bytes& frame : block->frames) {
        end += frame.size() - v2::kChunkHeader;
        data.push_back({end, tid, std::move(frame)});
      }
      if (auto frame = v2::encode_xfer_block_digest_frame(tid, block->index, block->sha256)) {
        data.push_back({0, tid, std::move(*frame)});
      }
    } else if (auto* end = std::get_if<read_message::End>(&message)) {
      if (auto frame = v2::encode_xfer_prefix_digest_frame(tid, s.size, end->sha256)) {
        data.push_back({0, tid, std::move(*frame)});
      }
      s.reader.reset();
      s.phase = SendState::Finishing;
      transfer_table_mark_verifying(*table, s.key);
      current.reset();
    } else {
      fail_send_from_reader(tid, std::get<read_message::Error>(message).code);
      return nullptr;
    }
  }
  if (data.empty()) {
    return nullptr;
  }
  const QueuedDataFrame& front = data.front();
  auto it = sends.find(front.tid);
  if (front.end != 0 && (it == sends.end() || front.end > it->second.credit)) {
    return nullptr;
  }
  return &front.frame;
}

void TransferSession::Impl::data_frame_sent() {
  if (data.empty()) {
    return;
  }
  QueuedDataFrame f = std::move(data.front());
  data.pop_front();
  if (f.end != 0) {
    frames->give(std::move(f.frame));
  }
  auto it = sends.find(f.tid);
  if (it == sends.end()) {
    return;
  }
  it->second.sent = std::max(it->second.sent, f.end);
}

}  // namespace ostrel::file_transfer
