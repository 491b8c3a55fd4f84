/*
 * Runs checkpoints on one worker thread, with a channel in each direction. submit duplicates the
 * handles, sends a job and counts it in running_; the thread flushes the data, saves the state and
 * sends back a result. collect takes those results in and is the one place where the counts go
 * down and failures are kept. The two maps are touched only by the calling side, not by the
 * thread, so they have no lock.
 */
#include "checkpoint_flusher.hpp"

#include <system_error>
#include <utility>

#include "ostrel/file-transfer/worker_thread.hpp"

namespace ostrel::file_transfer {

std::unique_ptr<CheckpointFlusher> CheckpointFlusher::start(
    std::shared_ptr<const base::Clock> clock) {
  auto [job_sender, job_receiver] = make_channel<Job>(0);
  auto [done_sender, done_receiver] = make_channel<Finished>(0);
  std::unique_ptr<CheckpointFlusher> f(new CheckpointFlusher());
  f->jobs_ = std::move(job_sender);
  f->finished_ = std::move(done_receiver);
  struct Ends {
    ChannelReceiver<Job> jobs;
    ChannelSender<Finished> done;
    std::shared_ptr<const base::Clock> clock;
  };
  // std::function needs a callable that can be copied, so the lambda holds the ends through a
  // shared_ptr.
  auto ends = std::make_shared<Ends>(
      Ends{std::move(job_receiver), std::move(done_sender), std::move(clock)});
  try {
    f->thread_ = spawn_worker("xfer-flush", [ends]() {
      while (true) {
        auto r = ends->jobs.recv_for(std::chrono::milliseconds(250));
        if (r.status == ChannelReceiver<Job>::Status::Disconnected) {
          return;
        }
        if (!r.value) {
          continue;
        }
        Job& job = *r.value;
        Finished out{job.id, std::nullopt};
        // When the flush fails the state is not saved, so the new `verified` is not recorded for
        // bytes that may not be on the disk.
        if (auto flushed = job.data.flush(); !flushed) {
          out.error = flushed.error();
        } else if (auto saved = save_state(job.state, job.slot, true, *ends->clock); !saved) {
          out.error = saved.error();
        }
        job = Job{};  // the handles close before the worker hears of it
        (void)ends->done.send(std::move(out));
      }
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return f;
}

CheckpointFlusher::~CheckpointFlusher() {
  // This must come before the join: the thread returns only once it sees the channel disconnected.
  jobs_.reset();
  if (thread_.joinable()) {
    thread_.join();
  }
}

expected<void, platform::IoError> CheckpointFlusher::submit(std::uint64_t id,
                                                            const platform::File& data,
                                                            const platform::Folder& slot,
                                                            const State& state) {
  auto file = data.duplicate();
  if (!file) {
    return make_unexpected(file.error());
  }
  auto folder = slot.duplicate();
  if (!folder) {
    return make_unexpected(folder.error());
  }
  if (jobs_.send(Job{id, std::move(*file), std::move(*folder), state}) != SendStatus::Sent) {
    return make_unexpected(platform::IoError::from_errno(EPIPE));
  }
  ++running_[id];
  return {};
}

// Waits at most `wait` for the first result, or not at all without it, then drains whatever else
// is ready.
void CheckpointFlusher::collect(std::optional<std::chrono::milliseconds> wait) {
  auto r = wait ? finished_.recv_for(*wait) : finished_.try_recv();
  while (r.value) {
    // The entry goes at zero because busy() only asks whether the id is present.
    if (auto it = running_.find(r.value->id); it != running_.end() && --it->second == 0) {
      running_.erase(it);
    }
    // The first failure of a file is kept until it is reported; later ones are dropped.
    if (r.value->error && !failures_.count(r.value->id)) {
      failures_.emplace(r.value->id, *r.value->error);
    }
    r = finished_.try_recv();
  }
}

std::optional<platform::IoError> CheckpointFlusher::settle(std::uint64_t id) {
  collect(std::nullopt);
  while (busy(id)) {
    collect(std::chrono::milliseconds(100));
  }
  auto it = failures_.find(id);
  if (it == failures_.end()) {
    return std::nullopt;
  }
  platform::IoError e = it->second;
  failures_.erase(it);
  return e;
}

std::map<std::uint64_t, platform::IoError> CheckpointFlusher::take_failures() {
  collect(std::nullopt);
  std::map<std::uint64_t, platform::IoError> out;
  out.swap(failures_);
  return out;
}

}  // namespace ostrel::file_transfer
