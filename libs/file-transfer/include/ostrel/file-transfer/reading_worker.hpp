#pragma once

// The reading worker of a file being sent: a thread "xfer-read" that checks
// that the open file still is what the receiver holds a part of (the size
// and modification time announced in the offer, and the blocks the receiver
// asked to compare), then reads it from the requested offset in blocks of
// 1 MiB, each with its SHA-256, and at the end hands over the SHA-256 of the
// whole file. Each block is read straight into the chunk frames that carry
// it (frames from the session's pool, the block cut evenly into as few as
// hold it), so the connection's thread sends them as they are. The session
// takes the messages without waiting from a channel that holds at most 3 of
// them, so reading never runs more than three blocks ahead of sending.
//
// On a resume from an offset above 0 the bytes below it are needed only for
// the whole-file digest: a second thread "xfer-hash" hashes the whole file
// on a duplicate handle while the worker reads from the offset on, so the
// sending starts at once. Every read names its offset (pread), so the two
// never disturb each other.
//
// A stop (the flag set, or the session's end of the channel dropped) is no
// failure and sends nothing; the thread is never joined and ends by itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-transfer/channel.hpp"
#include "ostrel/file-transfer/fail_code.hpp"
#include "ostrel/file-transfer/frame_pool.hpp"
#include "ostrel/file-transfer/permission.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

inline constexpr std::size_t kReadChannelCapacity = 3;
// Blocks handed over start below 2^52.
inline constexpr std::uint64_t kMaxBlockOffset = std::uint64_t{1} << 52;
// Check indexes are below 2^44.
inline constexpr std::uint64_t kMaxResumeCheckIndex = std::uint64_t{1} << 44;

// The open file being sent with what its offer announced.
struct SourceFile {
  platform::File file;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
};

namespace read_message {
struct Block {
  // The chunk frames of the block's bytes, in order, each whole.
  std::vector<file_protocol::Bytes> frames;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;       // the block's bytes, the frames' payloads together
  base::Sha256Digest sha256{};  // of the block's bytes
  std::uint32_t index = 0;      // offset / 1 MiB
};
struct End {
  base::Sha256Digest sha256{};  // of the whole file
};
struct Error {
  FailCode code = FailCode::Io;
};
}  // namespace read_message
using ReadMessage = std::variant<read_message::Block, read_message::End, read_message::Error>;

// The session's handle: the receiving end and the shared stop flag.
class ReadingWorker {
 public:
  ReadingWorker(ChannelReceiver<ReadMessage> messages, std::shared_ptr<std::atomic<bool>> stop)
      : messages_(std::move(messages)), stop_(std::move(stop)) {}
  ReadingWorker(ReadingWorker&&) noexcept = default;
  ReadingWorker& operator=(ReadingWorker&&) noexcept = default;
  // Stops the worker and drops the channel.
  ~ReadingWorker() { stop(); }

  // The next message without waiting; Disconnected when the worker ended
  // without an End or Error (it went away).
  ChannelReceiver<ReadMessage>::Result try_take() { return messages_.try_recv(); }
  // Sets the stop flag and drops the receiving end.
  void stop() {
    if (stop_) {
      stop_->store(true);
    }
    messages_.reset();
  }

 private:
  ChannelReceiver<ReadMessage> messages_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// The transfer the frames belong to and where their memory comes from
// (without a pool each frame is new).
struct ReadFrames {
  std::uint32_t tid = 1;
  std::shared_ptr<FramePool> pool;
};

// Starts the thread; an error only when the thread could not be started.
expected<ReadingWorker, platform::IoError> start_reading_worker(
    SourceFile source, std::vector<file_protocol::v2::Check> checks, std::uint64_t from,
    SharedPermission permission, SharedClock clock, ReadFrames frames = {});

// The sizes of the chunks that carry a block of `size` bytes: as few as
// hold it, cut evenly (each of the same length rounded up, the last one
// what is left).
std::vector<std::size_t> chunk_sizes(std::size_t size);

// Nothing when the open file still has `size` and `mtime_ns`; "source_changed"
// when it differs, the I/O error's code when its metadata cannot be read.
std::optional<FailCode> check_source_unchanged(const platform::File& file, std::uint64_t size,
                                               std::uint64_t mtime_ns);

// The SHA-256 of [start, end) of the file, 1 MiB at a time with positional
// reads; "io" when `stop` is seen before a read or the file ends early, the
// I/O error's code for a read error.
expected<base::Sha256Digest, FailCode> hash_file_range(const platform::File& file,
                                                       std::uint64_t start, std::uint64_t end,
                                                       const std::atomic<bool>& stop);

}  // namespace ostrel::file_transfer
