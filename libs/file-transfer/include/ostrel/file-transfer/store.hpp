#pragma once

// The version 1 file store: the older request/response file channel
// ("ostrel-files-v1") served against one folder, the store root. The peer
// lists a folder, downloads a file (get: one data frame per ack) or uploads
// one (put, then finish with its SHA-256), and may cancel. One operation at
// a time, request ids that only grow, budgets of operations and bytes per
// session, an idle time-out, and the permission asked before every step.
//
// Uploads never write into their target name: the bytes go to "data" in a
// hidden staging folder ".ostrel-part-<32 hex digits>" beside the target,
// and become visible only once their digest matched, through a hard link
// that cannot replace anything. The staging folder goes in every case.
//
// A store belongs to one thread (the files link's "leased-file-io", or
// remote printing's own); it needs no lock. Every access is made below the
// open root folder and cannot leave it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/fail_code.hpp"
#include "ostrel/file-transfer/permission.hpp"

namespace ostrel::file_transfer {

inline constexpr std::uint32_t kMaxStoreOperations = 10000;
inline constexpr std::uint64_t kMaxStoreFileBytes = 268435456;      // 256 MiB
inline constexpr std::uint64_t kMaxStoreSessionBytes = 1073741824;  // 1 GiB
inline constexpr std::uint64_t kMinStoreChunk = 256;
inline constexpr std::uint64_t kMaxStoreChunk = 16366;
inline constexpr std::size_t kMaxStoreListing = 32;

struct StoreLimits {
  std::filesystem::path root;  // absolute
  std::chrono::nanoseconds idle_timeout{std::chrono::seconds(20)};
  std::uint64_t max_file_bytes = 0;  // largest file one get or put moves
  std::uint64_t session_bytes = 0;   // all gets and puts together
  std::uint32_t max_operations = 0;  // list, get and put requests
};

// The checks of TransferStore::open's first step: an absolute root, 1 to
// 10,000 operations, 1 byte to 256 MiB per file, a session budget from the
// file limit to 1 GiB, an idle time-out from 1 s to 120 s; "limit" otherwise.
expected<void, FileCode> validate_files_limits(const StoreLimits& limits);

struct StoreOptions {
  SharedClock clock = system_shared_clock();
  base::Random* random = nullptr;  // staging names; the system's generator when not set
};

class TransferStore {
 public:
  // Checks the limits ("limit"), asks the permission (reading, else writing;
  // its code or "denied"), opens the root ("io" for a link or no folder) and
  // sweeps the stale staging folders below it.
  static expected<TransferStore, FileCode> open(const StoreLimits& limits,
                                                SharedPermission permission,
                                                StoreOptions options = {});
  ~TransferStore();
  TransferStore(TransferStore&&) noexcept;
  TransferStore& operator=(TransferStore&&) noexcept;

  // The payload size of a get's data frames: 256 to 16,366, else "limit".
  expected<void, FileCode> set_chunk_bytes(std::uint64_t n);
  // The session's first message: ready{read, write, max_file_bytes, 16366}.
  expected<file_protocol::Bytes, FileCode> ready_message();
  // Aborts an operation whose permission lapsed, or any operation once the
  // store has been idle for the time-out.
  void expire_operation();
  // A get is closed, a put discarded; the store is idle.
  void abort_operation();
  // One frame from the peer: the reply frame (a response or a data frame),
  // or the code that ends the session (a frame that does not parse, or an
  // error answer that cannot be written).
  expected<file_protocol::Bytes, FileCode> handle(std::span<const std::uint8_t> frame);

  struct Impl;

 private:
  explicit TransferStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline expected<file_protocol::Bytes, FileCode> handle_disk_request(
    TransferStore& store, std::span<const std::uint8_t> frame) {
  return store.handle(frame);
}

}  // namespace ostrel::file_transfer
