#include "host/session/host_handlers.hpp"

#include <system_error>
#include <utility>

#include "app_state.hpp"
#include "host/active_session_slot.hpp"
#include "journal/transfer_journal.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/file-transfer/files_link.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

class StoreFileSession final : public FileSessionLink {
 public:
  explicit StoreFileSession(file_transfer::FilesLink link) : link_(std::move(link)) {}
  ~StoreFileSession() override { link_.close(); }
  bool set_chunk_bytes(std::uint64_t n) override {
    return link_.set_transfer_chunk_bytes(n).has_value();
  }
  bool send(Bytes message) override { return link_.send(std::move(message)).has_value(); }
  std::variant<std::monostate, Bytes, Ended> try_recv() override {
    auto item = link_.try_recv();
    if (auto* bytes = std::get_if<file_protocol::Bytes>(&item)) {
      return Bytes(std::move(*bytes));
    }
    if (auto* code = std::get_if<file_transfer::FileCode>(&item)) {
      return Ended{static_cast<std::uint8_t>(*code)};
    }
    return std::monostate{};
  }
  void set_wake(std::function<void()> wake) override {
    wakes_ = wake != nullptr;
    link_.set_wake(std::move(wake));
  }
  bool wakes() override { return wakes_; }

 private:
  file_transfer::FilesLink link_;
  bool wakes_ = false;
};

std::string_view end_outcome(std::uint8_t status) {
  switch (status) {
    case 0:
      return "files_denied";
    case 5:
      return "files_limit";
    case 7:
      return "files_io";
    default:
      return "files_other";
  }
}

}  // namespace

file_transfer::SharedPermission new_transfer_gate(const LeaseGuard& guard,
                                                  const device_client::Context& context) {
  return file_transfer::permission_from(
      [guard, context](file_transfer::PermissionDirection d) -> file_transfer::PermissionAnswer {
        auto permit = check_files_permit(guard, context,
                                         d == file_transfer::PermissionDirection::Read
                                             ? FilesDirection::Read
                                             : FilesDirection::Write);
        if (permit) {
          return *permit;
        }
        return file_transfer::FailCode::Denied;
      });
}

std::unique_ptr<HostTransferSession> begin_host_transfer_session(
    const FileSharingOptions& sharing, const std::filesystem::path& outgoing,
    const LeaseGuard& guard, const device_client::Context& context) {
  file_transfer::TransferSessionOptions o;
  o.folder = sharing.share_folder;
  o.peer = context.organization_id + ":" + context.controller_id;
  o.session = context.session_id;
  o.queue_file = outgoing;
  o.permission = new_transfer_gate(guard, context);
  o.role = file_transfer::SessionRole::Host;
  // A guest supporter's queued files never come back in a later session.
  o.same_session_only = context.controller_id == "guest_desktop";
  o.outcome_sink = sharing.notices;
  o.journal = transfer_journal_sink();
  o.usage = [](std::string_view e, std::string_view outcome) { record_usage_event(e, outcome); };
  o.clock = file_transfer::SharedClock(std::shared_ptr<void>(), &guard.clock());
  auto table = sharing.table ? sharing.table : std::make_shared<file_transfer::TransferTable>();
  // The table's observer repaints the desktop program's window (as the
  // shared state's own does) and wakes the peer thread for the commands.
  auto commands = std::make_shared<WakeCell>();
  std::weak_ptr<AppShared> app;
  if (guard.ui()) {
    app = guard.ui()->app;
  }
  observe_transfer_table(*table, app, [commands] { commands->ring(); });
  auto session = file_transfer::begin_transfer_session(std::move(o), std::move(table));
  if (!session) {
    return nullptr;
  }
  return std::make_unique<HostTransferSession>(std::move(*session), guard.clock(),
                                               std::move(commands));
}

void WakeCell::set(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void WakeCell::ring() {
  rung_.store(true);
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  if (wake) {
    wake();
  }
}

HostTransferSession::HostTransferSession(std::unique_ptr<file_transfer::TransferSession> session,
                                         const base::Clock& clock,
                                         std::shared_ptr<WakeCell> commands)
    : session_(std::move(session)),
      clock_(clock),
      commands_(std::move(commands)),
      active_at_(clock.mono_now()),
      check_at_(clock.mono_now()) {}

PeerCode HostTransferSession::deliver_control(Bytes message) {
  touched();
  return session_->handle_control_message(message) ? PeerCode::Ok : PeerCode::Binding;
}

PeerCode HostTransferSession::deliver_data(Bytes frame) {
  touched();
  return session_->handle_data_frame(std::move(frame)) ? PeerCode::Ok : PeerCode::Binding;
}

std::optional<Bytes> HostTransferSession::next_control() {
  auto message = session_->take_control_frame();
  if (message) {
    touched();
  }
  return message;
}

void HostTransferSession::put_back_control(Bytes message) {
  touched();
  session_->return_control_frame(std::move(message));
}

std::optional<std::span<const std::uint8_t>> HostTransferSession::next_data_frame() {
  if (const auto* frame = session_->peek_data_frame()) {
    touched();
    return std::span<const std::uint8_t>(*frame);
  }
  return std::nullopt;
}

void HostTransferSession::data_frame_sent() {
  touched();
  session_->data_frame_sent();
}

PeerCode HostTransferSession::drain_outcomes() {
  const base::MonoTime before = clock_.mono_now();
  if (commands_ && commands_->take_rung()) {
    touched();
  }
  session_->poll();
  // The session checked its permission in this poll when a second had
  // passed since the check this one counted (its own instant is never
  // later than the one counted here).
  if (before >= check_at_) {
    check_at_ = clock_.mono_now() + kPermissionCheck;
  }
  if (session_->has_pending_output()) {
    touched();
  }
  return PeerCode::Ok;
}

void HostTransferSession::set_wake(std::function<void()> wake) {
  woken_ = wake != nullptr;
  if (commands_) {
    commands_->set(std::move(wake));
  }
}

bool HostTransferSession::wakes() {
  return woken_ && commands_ && !session_->has_pending_output() &&
         clock_.mono_now() - active_at_ >= kSettle;
}

std::optional<base::MonoTime> HostTransferSession::next_due() {
  return check_at_;
}

WakingHostExtras::~WakingHostExtras() {
  if (record_) {
    record_->set_owner_wake({});
  }
}

void WakingHostExtras::set_wake(std::function<void()> wake) {
  woken_ = wake != nullptr && record_ != nullptr;
  if (record_) {
    record_->set_owner_wake(std::move(wake));
  }
}

bool WakingHostExtras::wakes() {
  if (!woken_ || inner_->shell_running() || inner_->tunnels().connecting() != 0 ||
      inner_->outgoing_size() != 0) {
    return false;
  }
  return !record_ || record_->read([](const session_extras::ExtrasState& s) {
    return s.tunnels.empty() && s.pending_requests.empty();
  });
}

FileSessionOpener store_file_sessions() {
  return [](const FileSharingOptions& sharing, const LeaseGuard& guard,
            const device_client::Context& context) -> std::unique_ptr<FileSessionLink> {
    file_transfer::StoreLimits limits;
    limits.root = sharing.share_folder;
    limits.idle_timeout = std::chrono::seconds(sharing.idle_seconds);
    limits.max_file_bytes = sharing.max_file_bytes;
    limits.session_bytes = sharing.session_bytes;
    limits.max_operations = sharing.max_operations;
    auto permission = new_transfer_gate(guard, context);
    file_transfer::StoreOptions options;
    // The guard's clock outlives every session of the process.
    options.clock = file_transfer::SharedClock(std::shared_ptr<void>(), &guard.clock());
    auto link = file_transfer::check_session_limits(limits, std::move(permission), options);
    if (!link) {
      return nullptr;
    }
    return std::make_unique<StoreFileSession>(std::move(*link));
  };
}

FileChannelHandler::FileChannelHandler(FileSharingOptions sharing, LeaseGuard guard,
                                       device_client::Context context, FileSessionOpener opener)
    : sharing_(std::move(sharing)),
      guard_(std::move(guard)),
      context_(std::move(context)),
      opener_(opener ? std::move(opener) : store_file_sessions()) {}

PeerCode FileChannelHandler::open_file_channel_session() {
  if (file_session_) {
    return PeerCode::Ok;
  }
  file_session_ = opener_(sharing_, guard_, context_);
  if (file_session_ && wake_) {
    file_session_->set_wake(wake_);
  }
  return file_session_ ? PeerCode::Ok : PeerCode::Resources;
}

void FileChannelHandler::set_wake(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (file_session_) {
    file_session_->set_wake(wake_);
  }
}

bool FileChannelHandler::wakes() {
  if (!wake_) {
    return false;
  }
  return file_session_ ? file_session_->wakes() : !retry_at_;
}

PeerCode FileChannelHandler::set_chunk_size(std::uint32_t chunk_bytes, std::uint32_t) {
  if (const PeerCode c = open_file_channel_session(); c != PeerCode::Ok) {
    return c;
  }
  return file_session_->set_chunk_bytes(chunk_bytes) ? PeerCode::Ok : PeerCode::Resources;
}

PeerCode FileChannelHandler::deliver_files_message(std::span<const std::uint8_t> message) {
  if (const PeerCode c = open_file_channel_session(); c != PeerCode::Ok) {
    return c;
  }
  return file_session_->send(Bytes(message.begin(), message.end())) ? PeerCode::Ok
                                                                    : PeerCode::Resources;
}

expected<std::optional<Bytes>, PeerCode> FileChannelHandler::next_files_item() {
  auto lease_answer = [&]() -> expected<std::optional<Bytes>, PeerCode> {
    if (!check_view_or_files_lease(guard_)) {
      return make_unexpected(PeerCode::Permission);
    }
    return std::optional<Bytes>();
  };
  if (!file_session_ && retry_at_) {
    if (now() < *retry_at_) {
      return std::optional<Bytes>();
    }
    if (guard_.ui() && !ui_allows(guard_, Capability::ReadFiles) &&
        !ui_allows(guard_, Capability::WriteFiles)) {
      retry_at_ = now() + 1s;
      return lease_answer();
    }
  }
  if (const PeerCode c = open_file_channel_session(); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  auto item = file_session_->try_recv();
  if (std::holds_alternative<std::monostate>(item)) {
    return std::optional<Bytes>();
  }
  if (auto* message = std::get_if<Bytes>(&item)) {
    return std::optional<Bytes>(std::move(*message));
  }
  const std::uint8_t status = std::get<FileSessionLink::Ended>(item).status;
  file_session_.reset();
  retry_at_ = now() + 1s;
  const std::string outcome(end_outcome(status));
  if (restart_outcomes_.insert(outcome).second) {
    record_usage_event("files_restart", outcome);
  }
  return lease_answer();
}

std::unique_ptr<HostClipboardHandler> HostClipboardHandler::open(LeaseGuard guard) {
  auto clipboard = platform::X11Clipboard::open();
  if (!clipboard) {
    return nullptr;
  }
  try {
    return std::make_unique<HostClipboardHandler>(std::move(guard), std::move(clipboard));
  } catch (const std::system_error&) {
    return nullptr;  // no thread: the session goes on without the clipboard
  }
}

HostClipboardHandler::HostClipboardHandler(LeaseGuard guard,
                                           std::unique_ptr<platform::Clipboard> clipboard)
    : guard_(std::move(guard)),
      clipboard_(std::move(clipboard)),
      provider_(*clipboard_),
      sync_(provider_) {
  thread_ = base::spawn_named("clipboard-poll", [this] { run(); });
}

HostClipboardHandler::~HostClipboardHandler() {
  {
    std::lock_guard lock(mutex_);
    box_.stop = true;
  }
  wake_.notify_all();
  // A read of another program's text in progress may wait on its owner for
  // seconds: it ends now, so the session's end does not wait on it.
  clipboard_->stop_reads();
  if (thread_.joinable()) {
    thread_.join();
  }
  for (auto* text : {&box_.to_write, &box_.changed}) {
    if (*text) {
      input_protocol::wipe_buffer(**text);
    }
  }
}

void HostClipboardHandler::run() {
  while (true) {
    std::optional<std::string> text;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, 250ms, [this] { return box_.stop || box_.to_write.has_value(); });
      if (box_.stop) {
        return;
      }
      text = std::exchange(box_.to_write, std::nullopt);
    }
    if (text) {
      push_clipboard_if_allowed(guard_, sync_, provider_, *text);
      input_protocol::wipe_buffer(*text);
    }
    auto changed = pull_clipboard_if_allowed(guard_, sync_, provider_);
    if (changed) {
      std::function<void()> wake;
      {
        std::lock_guard lock(mutex_);
        if (box_.changed) {
          input_protocol::wipe_buffer(*box_.changed);
        }
        box_.changed = std::move(changed);
        wake = box_.wake;
      }
      if (wake) {
        wake();
      }
    }
  }
}

void HostClipboardHandler::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  box_.wake = std::move(wake);
}

bool HostClipboardHandler::wakes() {
  std::lock_guard lock(mutex_);
  return box_.wake != nullptr;
}

bool HostClipboardHandler::has_local_text() {
  std::lock_guard lock(mutex_);
  return box_.changed.has_value();
}

PeerCode HostClipboardHandler::deliver_clipboard_text(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (box_.to_write) {
      input_protocol::wipe_buffer(*box_.to_write);
    }
    box_.to_write = text;
  }
  wake_.notify_all();
  return PeerCode::Ok;
}

expected<std::optional<std::string>, PeerCode> HostClipboardHandler::poll_local_clipboard() {
  std::lock_guard lock(mutex_);
  return std::exchange(box_.changed, std::nullopt);
}

InputEngineSink::~InputEngineSink() {
  if (answer_wake_) {
    active_session_slot().clear_power_answer_wake(answer_wake_);
  }
  engine_->cells()->set_wake({});
}

void InputEngineSink::set_wake(std::function<void()> wake) {
  if (answer_wake_) {
    active_session_slot().clear_power_answer_wake(answer_wake_);
    answer_wake_.reset();
  }
  engine_->cells()->set_wake(wake);
  if (wake) {
    answer_wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
    active_session_slot().set_power_answer_wake(answer_wake_);
  }
}

bool HostExtrasGate::remote_input_recent() {
  // The engine's mark is on a scale of its own: note when it last moved.
  const std::uint64_t mark = last_remote_input_ms();
  const base::MonoTime now = base::MonoClock::now();
  if (mark != seen_mark_) {
    seen_mark_ = mark;
    seen_at_ = now;
  }
  return mark != 0 && now - seen_at_ < 3s;
}

}  // namespace ostrel::agent
