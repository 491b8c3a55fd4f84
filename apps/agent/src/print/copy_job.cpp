#include "print/copy_job.hpp"

#include <system_error>

#include "ostrel/base/thread.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/file-transfer/permission.hpp"
#include "ostrel/file-transfer/share_folder.hpp"

namespace ostrel::agent {

namespace {

namespace v1 = file_protocol::v1;
namespace ft = file_transfer;

constexpr std::uint8_t kDenied = 0;
constexpr std::uint8_t kInvalid = 1;
constexpr std::uint8_t kLimit = 5;
constexpr std::uint8_t kIntegrity = 6;
constexpr std::uint8_t kIo = 7;

constexpr std::size_t kReplyCapacity = 2;
constexpr std::size_t kFrameCapacity = 1;

std::uint8_t code_of(ft::FileCode c) {
  return static_cast<std::uint8_t>(c);
}

// The response of the frame when it is a T.
template <class T>
std::optional<T> response_as(std::span<const std::uint8_t> frame) {
  auto r = v1::parse_response_frame(frame);
  if (!r) {
    return std::nullopt;
  }
  if (auto* t = std::get_if<T>(&*r)) {
    return std::move(*t);
  }
  return std::nullopt;
}

std::optional<Bytes> control(const v1::Request& r) {
  return v1::encode_file_control_frame(r);
}

}  // namespace

std::variant<Bytes, std::uint8_t> exchange_file_frame(ft::TransferStore& local, bool remote,
                                                      const Bytes& frame, CopyJobLinks& links) {
  Bytes reply;
  if (remote) {
    if (links.frames.send(frame) != ft::SendStatus::Sent) {
      return kIo;
    }
    auto got = links.replies.recv_for(links.reply_wait);
    if (got.status != ft::ChannelReceiver<Bytes>::Status::Value || !got.value) {
      return kIo;
    }
    reply = std::move(*got.value);
  } else {
    auto answered = ft::handle_disk_request(local, frame);
    if (!answered) {
      return code_of(answered.error());
    }
    reply = std::move(*answered);
  }
  if (const auto e = response_as<v1::response::Error>(reply)) {
    return code_of(e->code);
  }
  return reply;
}

std::uint8_t send_print_job(ft::TransferStore& local, std::uint64_t id, const std::string& name,
                            CopyDirection direction, CopyJobLinks& links) {
  const bool source_remote = direction == CopyDirection::FromHost;
  std::uint8_t code = kInvalid;
  auto exchange = [&](bool remote, const std::optional<Bytes>& frame) -> std::optional<Bytes> {
    if (!frame) {
      code = kInvalid;
      return std::nullopt;
    }
    auto r = exchange_file_frame(local, remote, *frame, links);
    if (auto* c = std::get_if<std::uint8_t>(&r)) {
      code = *c;
      return std::nullopt;
    }
    return std::get<Bytes>(std::move(r));
  };
  // 1. The source announces the file.
  auto begun = exchange(source_remote, control(v1::request::Get{id, name}));
  if (!begun) {
    return code;
  }
  const auto begin = response_as<v1::response::Begin>(*begun);
  if (!begin) {
    return kInvalid;
  }
  if (begin->id != id || begin->size > kCopyMaxFileBytes) {
    return kLimit;
  }
  const std::uint64_t size = begin->size;
  // 2. The destination takes it.
  auto last = exchange(!source_remote, control(v1::request::Put{id, name, size}));
  if (!last) {
    return code;
  }
  std::uint64_t offset = 0;
  // 3. One data frame per acknowledgement.
  while (true) {
    const auto acked = response_as<v1::response::Ack>(*last);
    if (!acked || *acked != v1::response::Ack{id, offset}) {
      return kInvalid;
    }
    auto next = exchange(source_remote, control(v1::request::Ack{id, offset}));
    if (!next) {
      return code;
    }
    if (offset == size) {
      const auto done = response_as<v1::response::Complete>(*next);
      if (!done || done->id != id || done->size != size) {
        return kIntegrity;
      }
      const std::string digest = done->sha256;
      auto finished = exchange(!source_remote, control(v1::request::Finish{id, digest}));
      if (!finished) {
        return code;
      }
      const auto placed = response_as<v1::response::Complete>(*finished);
      return placed && *placed == v1::response::Complete{id, size, digest} ? kCopyVerified
                                                                           : kIntegrity;
    }
    const auto data = v1::parse_data_frame(*next);
    if (!data || data->id != id || data->offset != offset || data->payload.size() > size - offset) {
      return kInvalid;
    }
    const std::uint64_t length = data->payload.size();
    last = exchange(!source_remote, next);
    if (!last) {
      return code;
    }
    offset += length;
  }
}

std::uint8_t run_desktop_file_job(const CopyJobStart& start, CopyJobLinks links,
                                  std::shared_ptr<const std::atomic<bool>> stop) {
  if (stop->load()) {
    return kDenied;
  }
  std::filesystem::path folder = start.share_folder;
  if (folder.empty()) {
    auto made = ft::ensure_share_folder();
    if (!made) {
      return kIo;
    }
    folder = *made;
  } else if (!ft::ensure_folder(folder)) {
    return kIo;
  }
  ft::StoreLimits limits;
  limits.root = folder;
  limits.idle_timeout = std::chrono::seconds(20);
  limits.max_file_bytes = kCopyMaxFileBytes;
  limits.session_bytes = kCopySessionBytes;
  limits.max_operations = kCopyOperations;
  // While the job runs, every access is allowed for one more second; once
  // it is dropped, every further one is refused.
  auto clock = ft::system_shared_clock();
  auto permission =
      ft::permission_from([stop, clock](ft::PermissionDirection) -> ft::PermissionAnswer {
        if (stop->load()) {
          return ft::FailCode::Denied;
        }
        return clock->mono_now() + std::chrono::seconds(1);
      });
  auto store = ft::TransferStore::open(limits, std::move(permission));
  if (!store) {
    return code_of(store.error());
  }
  if (!store->set_chunk_bytes(start.chunk_bytes)) {
    return kLimit;
  }
  if (stop->load()) {
    return kDenied;
  }
  return send_print_job(*store, start.id, start.name, start.direction, links);
}

RunningCopyJob::~RunningCopyJob() {
  drop();
}

void RunningCopyJob::drop() {
  if (stop_) {
    stop_->store(true);
  }
  replies_.reset();
  frames_.reset();
  result_.reset();
}

bool RunningCopyJob::deliver_reply(Bytes frame) {
  return replies_.try_send(std::move(frame)) == ft::SendStatus::Sent;
}

std::optional<Bytes> RunningCopyJob::next_frame() {
  auto got = frames_.try_recv();
  return got.status == ft::ChannelReceiver<Bytes>::Status::Value ? std::move(got.value)
                                                                 : std::nullopt;
}

std::optional<std::uint8_t> RunningCopyJob::result() {
  auto got = result_.try_recv();
  if (got.status == ft::ChannelReceiver<std::uint8_t>::Status::Value) {
    return got.value;
  }
  if (got.status == ft::ChannelReceiver<std::uint8_t>::Status::Disconnected) {
    // The thread ended without a result (it cannot, short of a failure).
    return kIo;
  }
  return std::nullopt;
}

std::variant<RunningCopyJob, std::string> spawn_desktop_file_job(CopyJobStart start) {
  auto [reply_tx, reply_rx] = ft::make_channel<Bytes>(kReplyCapacity);
  auto [frame_tx, frame_rx] = ft::make_channel<Bytes>(kFrameCapacity);
  auto [result_tx, result_rx] = ft::make_channel<std::uint8_t>(1);
  RunningCopyJob job;
  job.id_ = start.id;
  job.name_ = start.name;
  job.direction_ = start.direction;
  job.stop_ = std::make_shared<std::atomic<bool>>(false);
  job.done_ = std::make_shared<std::atomic<bool>>(false);
  job.replies_ = std::move(reply_tx);
  job.frames_ = std::move(frame_rx);
  job.result_ = std::move(result_rx);
  CopyJobLinks links{std::move(reply_rx), std::move(frame_tx), start.reply_wait};
  try {
    std::thread thread = base::spawn_named(
        "desktop-file",
        [start = std::move(start), links = std::make_shared<CopyJobLinks>(std::move(links)),
         stop = std::shared_ptr<const std::atomic<bool>>(job.stop_), done = job.done_,
         result =
             std::make_shared<ft::ChannelSender<std::uint8_t>>(std::move(result_tx))]() mutable {
          const std::uint8_t code = run_desktop_file_job(start, std::move(*links), stop);
          (void)result->try_send(code);
          result.reset();
          done->store(true);
        });
    thread.detach();
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return job;
}

}  // namespace ostrel::agent
