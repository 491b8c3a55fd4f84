#pragma once

// The inside of a TransferSession, shared by its source files:
// session.cpp (negotiation, dispatch, the periodic step, the end),
// session_send.cpp (the sending side), session_receive.cpp (the receiving
// side) and session_control.cpp (pause, resume, cancel and restart).

#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/file-transfer/reading_worker.hpp"
#include "ostrel/file-transfer/receiver.hpp"
#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/file-transfer/session.hpp"

namespace ostrel::file_transfer {

namespace v2 = file_protocol::v2;
using file_protocol::Bytes;
using send_queue::Entry;

inline constexpr std::uint64_t kSessionBlock = 1048576;

// One outgoing file while it is offered or sent.
struct SendState {
  std::optional<ReadingWorker> reader;
  std::string key;
  base::MonoTime last_credit_at;
  base::MonoTime started_at;
  std::uint64_t size = 0;
  std::uint64_t credit = 0;  // the receiver's upto, never above size
  std::uint64_t sent = 0;    // the highest end the transport took
  std::uint64_t from = 0;    // where this run began
  // The receiver's window, from its Want (0 while the file fits in it):
  // each Credit it grants is what it has written plus this.
  std::uint64_t window = 0;
  bool stalled = false;
  enum Phase : std::uint8_t { Offered = 0, Sending = 1, Finishing = 2 };
  std::uint8_t phase = Offered;
};

// One incoming file while it is accepted.
struct ReceiveState {
  std::string key;
  std::string name;
  base::MonoTime offered_at;
  std::uint64_t size = 0;
  std::uint64_t received = 0;  // next expected offset
  std::uint64_t blocks = 0;    // block digests received
  std::uint64_t credit = 0;    // the last upto granted
  std::uint64_t written = 0;   // stored by the worker
  bool accepted = false;
  bool finished = false;
};

struct QueuedDataFrame {
  std::uint64_t end = 0;  // offset after the chunk; 0 for a digest frame
  std::uint32_t tid = 0;
  Bytes frame;
};

struct ShareRoot {
  std::filesystem::path path;
  SharedPermission permission;
  platform::Folder folder;
};

struct TransferSession::Impl {
  explicit Impl(TransferSessionOptions o, std::shared_ptr<TransferTable> t);
  ~Impl();

  TransferSessionOptions options;
  std::shared_ptr<TransferTable> table;
  std::uint64_t window;
  std::optional<ReceiverHandle> receiver;
  std::deque<Bytes> control;

  // The outgoing queue, in order, and its keys.
  std::list<Entry> entries;
  std::unordered_map<std::string, std::list<Entry>::iterator> entry_by_key;
  // Keys whose stored form must be rewritten.
  std::vector<std::string> changed;
  std::unordered_set<std::string> changed_set;
  bool dirty = false;
  std::optional<base::MonoTime> last_write;

  std::deque<QueuedDataFrame> data;
  // The memory of the chunk frames sent, for the readers' next blocks.
  std::shared_ptr<FramePool> frames = std::make_shared<FramePool>();
  std::optional<ShareRoot> share;
  std::optional<std::uint32_t> current;
  base::MonoTime last_permission_check;
  std::uint64_t rid = 1;
  std::map<std::uint32_t, SendState> sends;
  std::unordered_map<std::string, std::uint32_t> send_by_key;
  std::map<std::uint32_t, ReceiveState> receives;
  std::map<std::uint64_t, std::string> listings;
  // The peer's folder last listed here, and whether a file placed in it
  // while its listing was on the way asks for another one.
  std::optional<std::string> listed_path;
  bool relist_due = false;
  std::uint32_t next_tid = 1;
  std::uint32_t peer_last_tid = 0;
  std::uint8_t peer_send = 2;
  std::uint8_t peer_receive = 2;
  std::uint8_t sent_send = 2;
  std::uint8_t sent_receive = 2;
  bool held_offers_sent = false;
  bool closed = false;

  // --- session.cpp ---
  base::MonoTime now() const { return options.clock->mono_now(); }
  bool allowed(PermissionDirection d) const;
  bool own_tid(std::uint32_t tid) const;
  bool peer_tid(std::uint32_t tid) const { return tid != 0 && !own_tid(tid); }
  std::uint32_t take_tid();
  std::uint64_t take_rid();
  void queue_control(const v2::Control& message);
  void push_usage(std::string_view event, std::string_view outcome);
  void push_event(TransferEvent event);
  void send_hello_if_changed();
  void poll();
  void flush_events();
  bool handle_control(const v2::Control& message);
  void close();

  // The outgoing queue.
  Entry* find_entry(std::string_view key);
  void append_entry(Entry entry);
  void remove_entry(std::string_view key);
  void mark_changed(std::string_view key);
  void persist_outgoing_queue();
  // The send state of a key.
  SendState* find_send_by_key(std::string_view key, std::uint32_t* tid = nullptr);
  ReceiveState* find_receive_by_key(std::string_view key, std::uint32_t* tid = nullptr);

  // --- session_send.cpp ---
  void send_paths(const std::vector<std::filesystem::path>& paths);
  std::optional<Entry> new_outgoing_entry(send_queue::Source source, std::string name,
                                          std::uint64_t size, std::uint64_t mtime_ns);
  void add_outgoing_entry(Entry entry);
  struct OpenedSource {
    platform::File file;
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0;
  };
  expected<OpenedSource, FailCode> open_share_file(std::string_view path);
  expected<OpenedSource, FailCode> open_entry_source(const Entry& entry);
  void fail_outgoing_entry(std::string_view key, FailCode code, bool quiet);
  void set_entry_paused(std::string_view key, bool paused);
  // `moved`: bytes of the file went to the receiver in this run (an
  // outgoing row shows only what the receiver confirmed written).
  void record_transfer_failure(std::string_view key, std::string_view name, FailCode code,
                               bool moved = false);
  void record_transfer_done(std::uint64_t bytes, base::MonoTime started_at,
                            std::uint64_t verify_ms);
  bool remove_send_state(std::uint32_t tid);
  void serve_listing(const v2::List& m);
  void serve_fetch(const v2::Get& m);
  void send_held_offers();
  void start_transfers();
  bool on_want(const v2::Want& m);
  bool on_credit(const v2::Credit& m);
  bool on_done(const v2::Done& m);
  void on_sender_failed(const v2::Failed& m);
  void on_paused(const v2::Paused& m);
  void stall_check();
  const Bytes* peek_data_frame();
  void data_frame_sent();
  void fail_send_from_reader(std::uint32_t tid, FailCode code);

  // --- session_receive.cpp ---
  bool on_offer(const v2::Offer& m);
  bool on_data_frame(Bytes frame);
  void handle_worker_event(ReceiverEvent& event);
  void on_receiver_failed(const v2::Failed& m);
  bool on_restart(const v2::Restart& m);
  void ask_get(const std::string& path);
  void ask_list(const std::string& path, const std::string& after);
  bool on_listed(const v2::Listed& m);
  // A file the peer placed at `saved_as` (relative to its folder): the
  // listing shown of that folder, or of one above it, is asked for again
  // (the top when nothing was listed yet).
  void relist_after_placed(std::string_view saved_as);
  void on_refused(const v2::Refused& m);
  void send_worker(ReceiverCommand command);

  // --- session_control.cpp ---
  void pause_transfer(const std::string& key, bool local);
  void resume_transfer(const std::string& key, bool local);
  void cancel_transfer(const std::string& key, bool local);
  void restart_transfer(std::uint32_t tid, const std::string& key);
  void run_command(TransferCommand& command);
};

// A new transfer key from 16 random bytes, or nothing when none could be drawn.
std::optional<std::string> new_transfer_key(base::Random& random);
// "size_lt1m", ... "size_ge10g".
std::string_view size_bucket(std::uint64_t size);
// "mbps_lt1", ... "mbps_300plus".
std::string_view rate_bucket(double mbps);
// "pct_lt25", ... "pct_75plus".
std::string_view resume_bucket(std::uint64_t from, std::uint64_t size);

}  // namespace ostrel::file_transfer
