/*
 * Sends a file block by block from a background thread. start_reading_worker detaches a thread
 * that owns a Worker; the caller keeps the receiving end of the channel and a stop flag. The
 * Worker confirms that the source is unchanged, verifies the given checks of earlier blocks, sends
 * the rest as chunk frames with one digest a block, and finishes with the whole file's digest. On
 * a resume a second thread hashes the whole file, since the sending pass skips its start.
 */
#include "ostrel/file-transfer/reading_worker.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/twin_sha256.hpp"
#include "ostrel/file-transfer/worker_thread.hpp"

namespace ostrel::file_transfer {
namespace {

using file_protocol::v2::Check;
using platform::IoKind;

// The unit of the block digests, the resume checks and the resume offset.
constexpr std::uint64_t kBlock = 1048576;

// An early end of the file is "io", any other read error its own code.
FailCode read_failure(const platform::IoError& e) {
  return e.kind == IoKind::UnexpectedEof ? FailCode::Io : failure_code_for_io_error(e);
}

// The result of the whole-file hasher, handed back when it ends.
struct HashResult {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::optional<expected<base::Sha256Digest, FailCode>> result;
};

class Worker {
 public:
  Worker(ChannelSender<ReadMessage> out, SourceFile source, std::vector<Check> checks,
         std::uint64_t from, SharedPermission permission, SharedClock clock,
         std::shared_ptr<std::atomic<bool>> stop, ReadFrames frames)
      : out_(std::move(out)),
        source_(std::move(source)),
        checks_(std::move(checks)),
        from_(from),
        permission_(std::move(permission)),
        clock_(std::move(clock)),
        stop_(std::move(stop)),
        frames_(std::move(frames)) {}

  void run() {
    const std::optional<FailCode> failure = read_and_hash_file();
    if (failure) {
      (void)out_.send(read_message::Error{*failure});
    }
    // A hasher still running sees this before its next read.
    stop_->store(true);
    // Destroying a joinable std::thread ends the program. The detached hasher holds shares of its
    // result, its file handle and the stop flag, so it can outlive the Worker.
    if (hasher_.joinable()) {
      hasher_.detach();
    }
  }

 private:
  bool may_read() { return allowed_now(*permission_, PermissionDirection::Read, *clock_); }

  // Nothing on success or a stop, else the failure to report.
  std::optional<FailCode> read_and_hash_file() {
    const std::uint64_t size = source_.size;
    if (!may_read()) {
      return FailCode::Denied;
    }
    if (auto changed = check_source_unchanged(source_.file, size, source_.mtime_ns)) {
      return changed;
    }
    // A resume starts on a block edge or exactly at the end. For a file of 2621440 bytes, 1048576
    // and 2621440 pass but 1500000 does not; at the end no blocks are sent, just the final digest.
    if (from_ > size || (from_ != size && from_ % kBlock != 0)) {
      return FailCode::Invalid;
    }
    if (auto failed = verify_checks()) {
      return failed;
    }
    std::shared_ptr<HashResult> hashed;
    if (from_ > 0) {
      auto copy = source_.file.duplicate();
      if (!copy) {
        return failure_code_for_io_error(copy.error());
      }
      hashed = std::make_shared<HashResult>();
      try {
        hasher_ =
            spawn_worker("xfer-hash", [hashed, stop = stop_,
                                       file = std::make_shared<platform::File>(std::move(*copy)),
                                       size]() mutable {
              auto r = hash_file_range(*file, 0, size, *stop);
              file->close();
              std::lock_guard lock(hashed->mutex);
              hashed->result = std::move(r);
              hashed->finished = true;
              hashed->cv.notify_all();
            });
      } catch (const std::system_error&) {
        return FailCode::Io;
      }
    }
    // Each block's digest and, for a send from the start, the whole file's,
    // in one pass.
    TwinSha256 hashes(!hashed);
    for (std::uint64_t position = from_; position < size;) {
      if (stop_->load()) {
        return std::nullopt;
      }
      // Asked before each block, so a permission that runs out halfway stops the file at the next
      // block edge.
      if (!may_read()) {
        return FailCode::Denied;
      }
      const std::size_t length = static_cast<std::size_t>(std::min(kBlock, size - position));
      if (position >= kMaxBlockOffset) {
        return FailCode::Limit;
      }
      read_message::Block block;
      if (auto failed = read_block(position, length, hashes, block.frames)) {
        return failed;
      }
      block.offset = position;
      block.size = length;
      block.sha256 = hashes.finish_first();
      // position is a multiple of kBlock here, so the division is exact: 2097152 gives index 2.
      block.index = static_cast<std::uint32_t>(position / kBlock);
      if (out_.send(std::move(block)) != SendStatus::Sent) {
        return std::nullopt;  // the session is gone
      }
      position += length;
    }
    base::Sha256Digest digest{};
    if (hashed) {
      if (hasher_.joinable()) {
        // Waits until the hasher has covered the whole file; for a resume near the end this can
        // last much longer than the sending did.
        hasher_.join();
      }
      std::lock_guard lock(hashed->mutex);
      if (!hashed->finished || !hashed->result) {
        return FailCode::Io;
      }
      if (!*hashed->result) {
        return hashed->result->error();
      }
      digest = **hashed->result;
    } else {
      digest = hashes.finish_second();
    }
    // Checked again after the last block, because a change during the pass could mix blocks of two
    // versions of the file.
    if (auto changed = check_source_unchanged(source_.file, size, source_.mtime_ns)) {
      return changed;
    }
    std::uint8_t extra = 0;
    if (auto n = source_.file.read_at(std::span<std::uint8_t>(&extra, 1), size); n && *n > 0) {
      return FailCode::SourceChanged;  // the file grew
    }
    if (out_.send(read_message::End{digest}) != SendStatus::Sent) {
      return std::nullopt;
    }
    return std::nullopt;
  }

  // The block at `position` read into its chunk frames and hashed.
  std::optional<FailCode> read_block(std::uint64_t position, std::size_t length, TwinSha256& hashes,
                                     std::vector<file_protocol::Bytes>& out) {
    std::uint64_t at = position;
    for (const std::size_t part : chunk_sizes(length)) {
      file_protocol::Bytes frame = frames_.pool ? frames_.pool->take() : file_protocol::Bytes{};
      // A frame from the pool may be an empty one. Room for the largest frame is reserved up
      // front, which is also the capacity FramePool::give asks for when a frame comes back.
      if (frame.capacity() < file_protocol::v2::kMaxDataFrame) {
        frame.reserve(file_protocol::v2::kMaxDataFrame);
      }
      const auto payload =
          file_protocol::v2::prepare_xfer_chunk_frame(frame, frames_.tid, at, part);
      if (!payload) {
        return FailCode::Invalid;
      }
      // The file is read straight into the frame's payload, so the bytes hashed below are the very
      // bytes sent.
      if (auto r = source_.file.read_exact_at(*payload, at); !r) {
        return read_failure(r.error());
      }
      hashes.update(*payload);
      out.push_back(std::move(frame));
      at += part;
    }
    return std::nullopt;
  }

  std::optional<FailCode> verify_checks() {
    std::vector<std::uint8_t> buffer(checks_.empty() ? 0 : kBlock);
    for (const Check& check : checks_) {
      // The index limit is tested before the multiplication, and the block must begin before the
      // resume offset. With from_ at 2097152 the offset rule lets indexes 0 and 1 pass and refuses
      // 2.
      if (check.index >= kMaxResumeCheckIndex || check.index * kBlock >= from_) {
        return FailCode::Invalid;
      }
      const std::uint64_t start = check.index * kBlock;
      // Shorter for the last block: in a file of 2621440 bytes, index 2 starts at 2097152 and
      // covers 524288 bytes.
      const std::size_t length =
          static_cast<std::size_t>(std::min(kBlock, source_.size - std::min(start, source_.size)));
      std::span<std::uint8_t> view(buffer.data(), length);
      if (auto r = source_.file.read_exact_at(view, start); !r) {
        return read_failure(r.error());
      }
      if (hex_lower(base::sha256(view)) != check.sha256) {
        return FailCode::SourceChanged;
      }
    }
    return std::nullopt;
  }

  ChannelSender<ReadMessage> out_;
  SourceFile source_;
  std::vector<Check> checks_;
  std::uint64_t from_;
  SharedPermission permission_;
  SharedClock clock_;
  std::shared_ptr<std::atomic<bool>> stop_;
  ReadFrames frames_;
  std::thread hasher_;
};

}  // namespace

std::optional<FailCode> check_source_unchanged(const platform::File& file, std::uint64_t size,
                                               std::uint64_t mtime_ns) {
  auto info = file.info();
  if (!info) {
    return failure_code_for_io_error(info.error());
  }
  // A missing modification time counts as 0, which matches only a source recorded with 0.
  const std::uint64_t now_ns = info->modified ? platform::unix_nanoseconds_of(*info->modified) : 0;
  if (info->size != size || now_ns != mtime_ns) {
    return FailCode::SourceChanged;
  }
  return std::nullopt;
}

std::vector<std::size_t> chunk_sizes(std::size_t size) {
  std::vector<std::size_t> sizes;
  if (size == 0) {
    return sizes;
  }
  // The count is rounded up to the fewest chunks that keep within the limit, and the size is then
  // shared out nearly evenly instead of leaving a small rest. If the limit were 100, a size of 250
  // would give n = 3, piece = 84 and chunks of 84, 84 and 82.
  const std::size_t n =
      (size + file_protocol::v2::kMaxChunkPayload - 1) / file_protocol::v2::kMaxChunkPayload;
  const std::size_t piece = (size + n - 1) / n;
  for (std::size_t at = 0; at < size; at += piece) {
    sizes.push_back(std::min(piece, size - at));
  }
  return sizes;
}

expected<base::Sha256Digest, FailCode> hash_file_range(const platform::File& file,
                                                       std::uint64_t start, std::uint64_t end,
                                                       const std::atomic<bool>& stop) {
  // One buffer serves all blocks. For an empty or reversed range it has no bytes, and the result
  // is the digest of nothing.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min(kBlock, end - std::min(start, end))));
  base::Sha256 h;
  for (std::uint64_t position = start; position < end;) {
    // A stop gives Io, not a digest of the part read so far.
    if (stop.load()) {
      return make_unexpected(FailCode::Io);
    }
    const std::size_t length = static_cast<std::size_t>(std::min(kBlock, end - position));
    std::span<std::uint8_t> view(buffer.data(), length);
    if (auto r = file.read_exact_at(view, position); !r) {
      return make_unexpected(read_failure(r.error()));
    }
    h.update(view);
    position += length;
  }
  return h.finish();
}

// The Worker's checks run on the new thread, so a refused permission or a bad offset comes as an
// Error message; the error returned here means that the thread could not be started.
expected<ReadingWorker, platform::IoError> start_reading_worker(
    SourceFile source, std::vector<Check> checks, std::uint64_t from, SharedPermission permission,
    SharedClock clock, ReadFrames frames) {
  auto [sender, receiver] = make_channel<ReadMessage>(kReadChannelCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto worker =
      std::make_shared<Worker>(std::move(sender), std::move(source), std::move(checks), from,
                               std::move(permission), std::move(clock), stop, std::move(frames));
  try {
    std::thread t = spawn_worker("xfer-read", [worker] { worker->run(); });
    t.detach();
  } catch (const std::system_error& e) {
    return make_unexpected(platform::IoError::from_errno(e.code().value()));
  }
  return ReadingWorker(std::move(receiver), std::move(stop));
}

}  // namespace ostrel::file_transfer
