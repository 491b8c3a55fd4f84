#pragma once

// The receiving worker's checkpoints on a thread of their own, "xfer-flush":
// for one file at a time it flushes "data.part" and then saves the state it
// was handed with a flush, so that the worker goes on writing the chunks
// that follow while the disk catches up. A saved `verified` still never
// exceeds the bytes flushed: the state is the one of the moment the
// checkpoint was asked for, and the flush of the file covers every byte
// written before it. The worker asks for a file's next checkpoint only after
// its last one is done, and waits for it (settle) before it touches that
// file's state or folder in any other way.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "ostrel/base/clock.hpp"
#include "ostrel/file-transfer/channel.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

class CheckpointFlusher {
 public:
  // Nothing when the thread cannot be started (the worker then flushes on
  // its own thread).
  static std::unique_ptr<CheckpointFlusher> start(std::shared_ptr<const base::Clock> clock);
  // Waits for the jobs handed over.
  ~CheckpointFlusher();
  CheckpointFlusher(const CheckpointFlusher&) = delete;
  CheckpointFlusher& operator=(const CheckpointFlusher&) = delete;

  // Hands over a checkpoint of file `id`: the handles are duplicated here
  // (their error is returned and nothing is handed over).
  expected<void, platform::IoError> submit(std::uint64_t id, const platform::File& data,
                                           const platform::Folder& slot, const State& state);
  // Whether a checkpoint of `id` is under way.
  bool busy(std::uint64_t id) const { return running_.count(id) != 0; }
  // Waits until the checkpoint of `id` (if any) is done; its error, if it
  // failed and was not reported yet.
  std::optional<platform::IoError> settle(std::uint64_t id);
  // The failures of finished checkpoints not reported yet, by file.
  std::map<std::uint64_t, platform::IoError> take_failures();

 private:
  struct Job {
    std::uint64_t id = 0;
    platform::File data;
    platform::Folder slot;
    State state;
  };
  struct Finished {
    std::uint64_t id = 0;
    std::optional<platform::IoError> error;
  };
  CheckpointFlusher() = default;
  void collect(std::optional<std::chrono::milliseconds> wait);

  ChannelSender<Job> jobs_;
  ChannelReceiver<Finished> finished_;
  std::thread thread_;
  std::map<std::uint64_t, int> running_;
  std::map<std::uint64_t, platform::IoError> failures_;
};

}  // namespace ostrel::file_transfer
