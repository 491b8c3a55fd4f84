/*
 * Runs a TransferStore on a thread of its own and connects it to a FilesLink by two channels,
 * requests one way and replies the other. The store is opened and used on that thread alone; the
 * link shares with it the chunk size, the closed and finished flags, the last error and the wake
 * function. Each queued reply is followed by a notify, after which the owner can fetch it with
 * try_recv. The first reply is the store's ready message.
 */
#include "ostrel/file-transfer/files_link.hpp"

#include <system_error>
#include <utility>

#include "ostrel/base/thread.hpp"

namespace ostrel::file_transfer {
namespace {

using file_protocol::Bytes;
using Dir = PermissionDirection;

constexpr auto kRequestWait = std::chrono::milliseconds(25);

// The body of "leased-file-io": nothing when it ended without a code.
std::optional<FileCode> serve_files(const StoreLimits& limits, const SharedPermission& permission,
                                    const StoreOptions& options, ChannelReceiver<Bytes>& requests,
                                    ChannelSender<FilesReply>& replies, FilesLink::Shared& shared) {
  auto store = TransferStore::open(limits, permission, options);
  if (!store) {
    return store.error();
  }
  auto ready = store->ready_message();
  if (!ready) {
    return ready.error();
  }
  if (replies.try_send(std::move(*ready)) != SendStatus::Sent) {
    return FileCode::Limit;
  }
  shared.notify();
  const base::Clock& clock = *options.clock;
  while (true) {
    if (shared.closed.load()) {
      return std::nullopt;
    }
    if (!store->set_chunk_bytes(shared.chunk_bytes.load())) {
      return FileCode::Limit;
    }
    store->expire_operation();
    // One allowed direction is enough to go on; the service ends when both have run out.
    if (!allowed_now(*permission, Dir::Read, clock) &&
        !allowed_now(*permission, Dir::Write, clock)) {
      return FileCode::Denied;
    }
    auto r = requests.recv_for(kRequestWait);
    if (r.status == ChannelReceiver<Bytes>::Status::Disconnected) {
      return std::nullopt;
    }
    if (!r.value) {
      continue;
    }
    // A size set while the thread waited counts for this request already.
    if (!store->set_chunk_bytes(shared.chunk_bytes.load())) {
      return FileCode::Limit;
    }
    auto reply = store->handle(*r.value);
    if (!reply) {
      return reply.error();
    }
    // A reply that cannot be queued at once ends the service instead of being tried again.
    if (replies.try_send(std::move(*reply)) != SendStatus::Sent) {
      return FileCode::Limit;
    }
    shared.notify();
  }
}

}  // namespace

FilesLink::FilesLink(ChannelSender<Bytes> requests, ChannelReceiver<FilesReply> replies,
                     std::shared_ptr<Shared> shared, std::thread thread)
    : requests_(std::move(requests)),
      replies_(std::move(replies)),
      shared_(std::move(shared)),
      thread_(std::move(thread)) {}

FilesLink::~FilesLink() {
  close();
}

FilesLink& FilesLink::operator=(FilesLink&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined or detached first: assigning over a joinable std::thread ends
    // the program.
    close();
    requests_ = std::move(other.requests_);
    replies_ = std::move(other.replies_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

expected<void, FileCode> FilesLink::send(Bytes frame) {
  if (!shared_ || frame.size() > kMaxFilesLinkFrame || shared_->closed.load()) {
    return make_unexpected(FileCode::Limit);
  }
  if (requests_.try_send(std::move(frame)) != SendStatus::Sent) {
    return make_unexpected(FileCode::Limit);
  }
  return {};
}

std::variant<std::monostate, Bytes, FileCode> FilesLink::try_recv() {
  auto r = replies_.try_recv();
  if (r.value) {
    if (auto* frame = std::get_if<Bytes>(&*r.value)) {
      return std::move(*frame);
    }
    return std::get<FileCode>(*r.value);
  }
  // Queued replies come out first. After them the code kept in final_status is given, or Io if the
  // thread ended without one.
  if (r.status == ChannelReceiver<FilesReply>::Status::Disconnected) {
    const int status = shared_ ? shared_->final_status.load() : -1;
    return status < 0 ? FileCode::Io : static_cast<FileCode>(status);
  }
  return std::monostate{};
}

expected<void, FileCode> FilesLink::set_transfer_chunk_bytes(std::uint64_t n) {
  if (!shared_ || n < kMinStoreChunk || n > kMaxStoreChunk) {
    return make_unexpected(FileCode::Limit);
  }
  shared_->chunk_bytes.store(n);
  return {};
}

void FilesLink::set_wake(std::function<void()> wake) {
  if (!shared_) {
    return;
  }
  {
    std::lock_guard lock(shared_->wake_mutex);
    shared_->wake = wake;
  }
  // A reply that came before it was set is looked at now.
  if (wake) {
    wake();
  }
}

// Sets the flag, then polls for up to 1.5 seconds, since std::thread has no timed join. A thread
// still busy by then is detached; the channel ends and the shared state it uses are held by its
// own shared pointers, so they stay alive without the link. Either way the thread is no longer
// joinable, so a second call, such as the one from the destructor, returns early.
void FilesLink::close() {
  if (!shared_) {
    return;
  }
  shared_->closed.store(true);
  if (!thread_.joinable()) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (!shared_->finished.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (shared_->finished.load()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

// Validates the limits, then makes the channels and starts the thread. The store opens on that
// thread, so a failure there is not returned here but arrives through try_recv.
expected<FilesLink, FileCode> check_session_limits(const StoreLimits& limits,
                                                   SharedPermission permission,
                                                   StoreOptions options) {
  if (auto valid = validate_files_limits(limits); !valid) {
    return make_unexpected(valid.error());
  }
  if (!options.clock) {
    options.clock = system_shared_clock();
  }
  auto [request_sender, request_receiver] = make_channel<Bytes>(kFilesLinkCapacity);
  auto [reply_sender, reply_receiver] = make_channel<FilesReply>(kFilesLinkCapacity);
  auto shared = std::make_shared<FilesLink::Shared>();
  struct Ends {
    ChannelReceiver<Bytes> requests;
    ChannelSender<FilesReply> replies;
  };
  auto ends = std::make_shared<Ends>(Ends{std::move(request_receiver), std::move(reply_sender)});
  std::thread thread;
  try {
    thread = base::spawn_named("leased-file-io", [limits, permission = std::move(permission),
                                                  options, ends, shared]() mutable {
      const std::optional<FileCode> code =
          serve_files(limits, permission, options, ends->requests, ends->replies, *shared);
      if (code) {
        // The code is stored before the channel is dropped, and queued as well; if the queue is
        // full, try_recv still finds it in final_status. A code already stored there is not
        // overwritten.
        int empty = -1;
        (void)shared->final_status.compare_exchange_strong(empty, static_cast<int>(*code));
        (void)ends->replies.try_send(*code);
      }
      // The link sees a disconnected reply channel from here on.
      ends->replies.reset();
      ends->requests.reset();
      // Set after both channel ends are gone, so the join in close() has little more than the last
      // notify to wait for.
      shared->finished.store(true);
      shared->notify();
    });
  } catch (const std::system_error&) {
    return make_unexpected(FileCode::Io);
  }
  return FilesLink(std::move(request_sender), std::move(reply_receiver), std::move(shared),
                   std::move(thread));
}

}  // namespace ostrel::file_transfer
