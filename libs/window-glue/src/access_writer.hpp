#pragma once

// The accessible export's writer: the documents go to their sink (the file
// replace) on a thread of its own, so that a slow disk never holds up a
// frame. Only the newest document waits: one handed in while another is
// still waiting takes its place. What is waiting is written before the
// writer ends.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::window_glue {

// Replaces the file with the document (written beside it and renamed over
// it: a reader sees the old document or the new one, never a part); false
// when it could not.
bool replace_access_file(const std::filesystem::path& path, const std::string& document);

class AccessWriter {
 public:
  // Takes one document at a time; false when it was not written (the same
  // document handed in again is tried again).
  using Sink = std::function<bool(const std::string& document)>;

  explicit AccessWriter(Sink sink);
  ~AccessWriter();
  AccessWriter(const AccessWriter&) = delete;
  AccessWriter& operator=(const AccessWriter&) = delete;

  // Never waits for the sink.
  void submit(std::string document);
  // Until every document handed in so far is written or given up.
  void wait_written();

 private:
  void run();

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<std::string> pending_;
  bool writing_ = false;
  bool stop_ = false;
  // The writer thread's own: the last document the sink took.
  std::optional<std::string> written_;
  std::thread thread_;  // last: it starts once the rest is set
};

}  // namespace ostrel::window_glue
