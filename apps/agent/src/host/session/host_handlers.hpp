#pragma once

// The handlers that the host WebRTC session hands to the peer thread beside
// the video source: the version-1 file channel, the input engine's handle,
// the clipboard and the extras gate. Every call comes from the peer thread.
//
// File channel: the file session is opened on first use, reopened after it
// ended (by receive only 1 s after the end, and only while a session bound
// to the desktop program still holds read_files or write_files), and the
// WebRTC session ends once the lease allows neither viewing nor files.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "host/input/input_engine.hpp"
#include "host/lease/lease_checks.hpp"
#include "host/lease/lease_guard.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/platform/clipboard.hpp"
#include "ostrel/session-extras/handlers.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"

namespace ostrel::agent {

using webrtc_transport::Bytes;
using webrtc_transport::PeerCode;

// The share folder and the five limits the session hands to the file store:
// idle seconds, a reserved 0, largest file, session bytes, operations.
struct FileSharingOptions {
  std::filesystem::path share_folder;
  // The session's transfer table (a new one when none) and where each
  // finished transfer's outcome goes (version 2).
  std::shared_ptr<file_transfer::TransferTable> table;
  std::function<void(const file_transfer::TransferEvent&)> notices;
  std::uint32_t idle_seconds = 20;
  std::uint32_t reserved = 0;
  std::uint64_t max_file_bytes = 16'777'216;
  std::uint64_t session_bytes = 67'108'864;
  std::uint32_t max_operations = 256;
};

// One running file session as the handler reaches it.
class FileSessionLink {
 public:
  virtual ~FileSessionLink() = default;
  // 256 to 16,366 bytes; false refuses the size.
  virtual bool set_chunk_bytes(std::uint64_t n) = 0;
  // Queued; false for a message over 16,384 bytes or a closed link.
  virtual bool send(Bytes message) = 0;
  struct Ended {
    std::uint8_t status = 0;  // the file store's final code (0 denied, 5 limit, 7 io)
  };
  virtual std::variant<std::monostate, Bytes, Ended> try_recv() = 0;
  // The peer thread's wake-up, called when something has come for
  // try_recv; wakes() once it is.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  virtual bool wakes() { return false; }
};

// Opens a file session for the sharing options under the transfer gate.
using FileSessionOpener = std::function<std::unique_ptr<FileSessionLink>(
    const FileSharingOptions& sharing, const LeaseGuard& guard,
    const device_client::Context& context)>;

// The version-1 file store on its thread ("leased-file-io") under the
// session's transfer gate (check_files_permit for the direction); null
// when the limits are refused or the thread cannot start.
FileSessionOpener store_file_sessions();

class FileChannelHandler final : public webrtc_transport::FilesHandler {
 public:
  FileChannelHandler(FileSharingOptions sharing, LeaseGuard guard, device_client::Context context,
                     FileSessionOpener opener = store_file_sessions());

  PeerCode set_chunk_size(std::uint32_t chunk_bytes, std::uint32_t rate) override;
  PeerCode deliver_files_message(std::span<const std::uint8_t> message) override;
  expected<std::optional<Bytes>, PeerCode> next_files_item() override;
  // Each session it opens gets the wake-up. While it waits to reopen one
  // (1 s after the end) the thread looks at it every round.
  void set_wake(std::function<void()> wake) override;
  bool wakes() override;

  bool running() const { return file_session_ != nullptr; }

 private:
  // Resources when the session cannot be opened.
  PeerCode open_file_channel_session();
  base::MonoTime now() const { return guard_.clock().mono_now(); }

  FileSharingOptions sharing_;
  LeaseGuard guard_;
  device_client::Context context_;
  FileSessionOpener opener_;
  std::unique_ptr<FileSessionLink> file_session_;
  std::set<std::string> restart_outcomes_;
  std::optional<base::MonoTime> retry_at_;
  std::function<void()> wake_;
};

// The transfer gate of the session: check_files_permit for the direction.
file_transfer::SharedPermission new_transfer_gate(const LeaseGuard& guard,
                                                  const device_client::Context& context);

// A wake-up handed over later (the peer thread's), rung from any thread:
// it remembers that it was rung, for the owner to see at its next round.
class WakeCell {
 public:
  void set(std::function<void()> wake);
  void ring();
  // Whether it was rung since the last call.
  bool take_rung() { return rung_.exchange(false); }

 private:
  std::mutex mutex_;
  std::function<void()> wake_;
  std::atomic<bool> rung_{false};
};

// The version-2 transfer session as the peer thread's transfer session. It
// wakes the thread: the GUI's commands ring `commands` (the table's
// observer), what the viewer sends comes with datagrams, and while a file
// moves (or for 2 s after anything happened, when the session may still
// write its queue document or hear from its workers) the thread rounds
// every 250 us or every 20 ms as before. Otherwise its one instant is the
// session's once-a-second permission check.
class HostTransferSession final : public webrtc_transport::TransferSession {
 public:
  static constexpr auto kSettle = std::chrono::seconds(2);
  static constexpr auto kPermissionCheck = std::chrono::seconds(1);

  HostTransferSession(std::unique_ptr<file_transfer::TransferSession> session,
                      const base::Clock& clock, std::shared_ptr<WakeCell> commands = {});
  PeerCode deliver_control(Bytes message) override;
  PeerCode deliver_data(Bytes frame) override;
  std::optional<Bytes> next_control() override;
  void put_back_control(Bytes message) override;
  std::optional<std::span<const std::uint8_t>> next_data_frame() override;
  void data_frame_sent() override;
  PeerCode drain_outcomes() override;
  bool has_pending_work() override { return session_->has_pending_output(); }
  void set_wake(std::function<void()> wake) override;
  bool wakes() override;
  std::optional<base::MonoTime> next_due() override;

 private:
  void touched() { active_at_ = clock_.mono_now(); }

  std::unique_ptr<file_transfer::TransferSession> session_;
  const base::Clock& clock_;
  std::shared_ptr<WakeCell> commands_;
  bool woken_ = false;
  base::MonoTime active_at_;
  // When the session's permission check is next due (it runs at the first
  // poll a second after the last one).
  base::MonoTime check_at_;
};

// Starts the version-2 transfer session of a host session; null when it
// cannot start.
std::unique_ptr<HostTransferSession> begin_host_transfer_session(
    const FileSharingOptions& sharing, const std::filesystem::path& outgoing,
    const LeaseGuard& guard, const device_client::Context& context);

// The input engine as the peer thread's input sink. Its notices wake the
// thread: the engine's cells and the power answers of the session slot
// call the wake-up when they store one.
class InputEngineSink final : public webrtc_transport::InputSink {
 public:
  explicit InputEngineSink(std::unique_ptr<InputEngine> engine) : engine_(std::move(engine)) {}
  ~InputEngineSink() override;
  InputEngineSink(const InputEngineSink&) = delete;
  InputEngineSink& operator=(const InputEngineSink&) = delete;
  PeerCode deliver_input(std::span<const std::uint8_t> message) override {
    return engine_->submit_input_message(message);
  }
  std::optional<std::uint8_t> take_notice() override {
    const auto [pending, value] = engine_->take_input_notice();
    return pending ? std::optional<std::uint8_t>(value) : std::nullopt;
  }
  void set_wake(std::function<void()> wake) override;
  bool wakes() override { return answer_wake_ != nullptr; }
  InputEngine& engine() { return *engine_; }

 private:
  std::unique_ptr<InputEngine> engine_;
  std::shared_ptr<const std::function<void()>> answer_wake_;
};

// The system clipboard under the lease; none without a clipboard. Reading
// and writing it waits on whichever program owns it, so that work runs on
// a thread of its own ("clipboard-poll", every 250 ms and at once for a
// text of the viewer's): the peer thread only hands over the viewer's
// latest text and takes the latest local change, and never waits on the
// clipboard.
class HostClipboardHandler final : public webrtc_transport::ClipboardSink {
 public:
  static std::unique_ptr<HostClipboardHandler> open(LeaseGuard guard);
  // std::system_error when the thread cannot be started.
  HostClipboardHandler(LeaseGuard guard, std::unique_ptr<platform::Clipboard> clipboard);
  ~HostClipboardHandler() override;
  HostClipboardHandler(const HostClipboardHandler&) = delete;
  HostClipboardHandler& operator=(const HostClipboardHandler&) = delete;
  PeerCode deliver_clipboard_text(const std::string& text) override;
  expected<std::optional<std::string>, PeerCode> poll_local_clipboard() override;
  // The clipboard thread calls the wake-up when it stores a local change.
  void set_wake(std::function<void()> wake) override;
  bool wakes() override;
  bool has_local_text() override;

 private:
  void run();

  LeaseGuard guard_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  // Used on the clipboard thread only.
  input_protocol::SystemClipboard provider_;
  input_protocol::ClipboardSync sync_;
  struct Mailbox {
    std::optional<std::string> to_write;  // the viewer's latest text
    std::optional<std::string> changed;   // the latest local change
    bool stop = false;
    std::function<void()> wake;  // the peer thread's, once handed over
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  Mailbox box_;
  std::thread thread_;
};

// The host's extras handler with the peer thread's wake-up: what the
// window asks of the session's record (a chat message, a terminal command,
// a tunnel answer) calls it, and what the viewer sends comes with
// datagrams. While a terminal runs, a tunnel is listed, asked for or
// connecting, or messages wait to go (a shell's and a socket's output, a
// request's lifetime) the thread looks at it every 20 ms as before.
class WakingHostExtras final : public session_extras::ExtrasHandler {
 public:
  WakingHostExtras(std::unique_ptr<session_extras::HostExtrasHandler> inner,
                   std::shared_ptr<session_extras::ExtrasShared> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}
  ~WakingHostExtras() override;
  WakingHostExtras(const WakingHostExtras&) = delete;
  WakingHostExtras& operator=(const WakingHostExtras&) = delete;
  void on_features(session_extras::ExtrasFeatures features) override {
    inner_->on_features(features);
  }
  int on_message(session_extras::ExtrasMessage&& message) override {
    return inner_->on_message(std::move(message));
  }
  void pump() override { inner_->pump(); }
  std::optional<session_extras::ExtrasMessage> next_outgoing() override {
    return inner_->next_outgoing();
  }
  void set_wake(std::function<void()> wake) override;
  bool wakes() override;
  session_extras::HostExtrasHandler& inner() { return *inner_; }

 private:
  std::unique_ptr<session_extras::HostExtrasHandler> inner_;
  std::shared_ptr<session_extras::ExtrasShared> record_;
  bool woken_ = false;
};

// The extras' lease gate: terminal and tunnel from the session's cached
// gates, recent remote input from the input engine's mark.
class HostExtrasGate final : public session_extras::ExtrasLeaseGate {
 public:
  explicit HostExtrasGate(LeaseGuard guard) : gates_(std::move(guard)) {}
  bool terminal_allowed() override { return gates_.check().first; }
  bool tunnel_allowed() override { return gates_.check().second; }
  bool remote_input_recent() override;

 private:
  ExtrasLeaseGates gates_;
  std::uint64_t seen_mark_ = 0;
  base::MonoTime seen_at_{};
};

}  // namespace ostrel::agent
