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

// The version-2 transfer session as the peer thread's transfer session.
class HostTransferSession final : public webrtc_transport::TransferSession {
 public:
  explicit HostTransferSession(std::unique_ptr<file_transfer::TransferSession> session)
      : session_(std::move(session)) {}
  PeerCode deliver_control(Bytes message) override {
    return session_->handle_control_message(message) ? PeerCode::Ok : PeerCode::Binding;
  }
  PeerCode deliver_data(Bytes frame) override {
    return session_->handle_data_frame(std::move(frame)) ? PeerCode::Ok : PeerCode::Binding;
  }
  std::optional<Bytes> next_control() override { return session_->take_control_frame(); }
  void put_back_control(Bytes message) override {
    session_->return_control_frame(std::move(message));
  }
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    if (const auto* frame = session_->peek_data_frame()) {
      return std::span<const std::uint8_t>(*frame);
    }
    return std::nullopt;
  }
  void data_frame_sent() override { session_->data_frame_sent(); }
  PeerCode drain_outcomes() override {
    session_->poll();
    return PeerCode::Ok;
  }
  bool has_pending_work() override { return session_->has_pending_output(); }

 private:
  std::unique_ptr<file_transfer::TransferSession> session_;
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
