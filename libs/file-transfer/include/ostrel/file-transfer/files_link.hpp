#pragma once

// The files link: how the host's version 1 file channel ("ostrel-files-v1")
// reaches its file store. The store runs on a thread of its own,
// "leased-file-io", for as long as the session may read or write files; the
// session's peer driver talks to it only through the link, which never
// waits: two bounded channels of two frames each, a closed flag, the chunk
// size of the store's data frames (1024 bytes until the session sets
// another) and the thread's final code.
//
// The peer driver's file-channel handler passes each message of the viewer
// to send(), asks try_recv() whenever it has nothing waiting for the viewer,
// and sets the chunk size with set_transfer_chunk_bytes() when its pacing
// changes. A link that reports a final code has ended; the handler opens a
// new one later.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "ostrel/base/expected.hpp"
#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/channel.hpp"
#include "ostrel/file-transfer/store.hpp"

namespace ostrel::file_transfer {

inline constexpr std::size_t kFilesLinkCapacity = 2;
inline constexpr std::uint64_t kFilesLinkDefaultChunk = 1024;
inline constexpr std::size_t kMaxFilesLinkFrame = 16384;

// What the store thread hands back: a frame for the viewer, or its final code.
using FilesReply = std::variant<file_protocol::Bytes, FileCode>;

class FilesLink {
 public:
  struct Shared {
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> chunk_bytes{kFilesLinkDefaultChunk};
    std::atomic<int> final_status{-1};  // a FileCode once set
    std::atomic<bool> finished{false};
    // Called by the store thread when a reply has come or it ended.
    std::mutex wake_mutex;
    std::function<void()> wake;
    void notify() {
      std::function<void()> w;
      {
        std::lock_guard lock(wake_mutex);
        w = wake;
      }
      if (w) {
        w();
      }
    }
  };

  FilesLink(ChannelSender<file_protocol::Bytes> requests, ChannelReceiver<FilesReply> replies,
            std::shared_ptr<Shared> shared, std::thread thread);
  FilesLink(FilesLink&&) noexcept = default;
  // Closes this link first.
  FilesLink& operator=(FilesLink&& other) noexcept;
  ~FilesLink();

  // Queues a frame for the store without waiting; "limit" (the frame is
  // dropped) for a frame over 16,384 bytes, a closed link, two frames
  // already waiting, or a store thread that is gone.
  expected<void, FileCode> send(file_protocol::Bytes frame);
  // Nothing yet (monostate), a frame to send, or the final code of a store
  // thread that has ended ("io" when it ended without one).
  std::variant<std::monostate, file_protocol::Bytes, FileCode> try_recv();
  // 256 to 16,366 bytes, used from the store's next request on; "limit"
  // changes nothing.
  expected<void, FileCode> set_transfer_chunk_bytes(std::uint64_t n);
  // Called from the store thread after each reply and when it ends (the
  // owner's wake-up; it may come from that thread at any time), and once
  // at once for what came before.
  void set_wake(std::function<void()> wake);
  // Sets the closed flag, then waits up to 1.5 s (looking every 2 ms) for the
  // store thread and joins it; one that has not finished is left to end at
  // its next 25 ms turn.
  void close();

 private:
  ChannelSender<file_protocol::Bytes> requests_;
  ChannelReceiver<FilesReply> replies_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Validates the limits ("limit", no thread) and starts the store thread
// ("io" when it cannot start).
expected<FilesLink, FileCode> check_session_limits(const StoreLimits& limits,
                                                   SharedPermission permission,
                                                   StoreOptions options = {});

}  // namespace ostrel::file_transfer
