/*
 * Starts a child program and cuts its standard output into whole lines that a test can wait for.
 * The constructor spawns the child; wait_for and wait_exit then pull bytes through read_some,
 * which fills one log that both share. wait_for moves a cursor along that log, so it looks at a
 * line once, while log() returns all the lines gathered so far. The pipe is read only inside those
 * two waits, never in the background.
 */
#pragma once

// A child process whose standard output the test reads line by line.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/platform/process.hpp"

namespace ostrel::agent::test {

class ChildLines {
 public:
  ChildLines(std::string program, std::vector<std::string> args, std::vector<std::string> env) {
    platform::SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.env = std::move(env);
    options.env.push_back("PATH=/usr/bin:/bin");
    // The child's environment is listed here by hand, so sanitizer settings of the test run are
    // passed on one by one when set.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) {
        options.env.push_back(std::string(name) + "=" + v);
      }
    }
    options.pipe_stdout = true;
    options.discard_stderr = false;
    if (auto p = platform::spawn_process(options)) {
      process_ = std::move(*p);
      started_ = true;
    }
  }
  ~ChildLines() {
    if (started_ && !exited_) {
      // A test that returns early at a failed assertion still ends its child here.
      process_.terminate(137);
    }
  }
  bool started() const { return started_; }
  pid_t pid() const { return process_.pid(); }

  // The next line containing `part` (earlier lines stay in the log).
  std::optional<std::string> wait_for(std::string_view part, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      while (next_ < lines_.size()) {
        // The cursor moves before the match is tested, so a returned line is used up and the next
        // call starts after it.
        const std::string& line = lines_[next_++];
        if (line.find(part) != std::string::npos) {
          return line;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(left)) {
        return std::nullopt;
      }
    }
  }
  // Reads until the child closes its output, then its exit code.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
      // Reading to the end also keeps the child from blocking on a full pipe before it can exit.
      if (!read_some(left)) {
        break;
      }
    }
    if (!process_.wait_for(std::chrono::seconds(5))) {
      return std::nullopt;
    }
    exited_ = true;
    const auto status = process_.exit_status();
    // A child that did not exit by itself has no code and gives nullopt, as a time-out does.
    return status.exited ? std::optional<int>(status.code) : std::nullopt;
  }
  std::string log() const {
    std::string out;
    for (const auto& l : lines_) {
      out += "host: " + l + "\n";
    }
    return out;
  }

 private:
  bool read_some(std::chrono::milliseconds limit) {
    pollfd fd{process_.stdout_pipe().get(), POLLIN, 0};
    // A time-out or an interrupted poll returns true, because false is kept for the end of output;
    // the callers check their own deadline again.
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) {
      return true;
    }
    char buf[4096];
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n <= 0) {
      return false;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    std::size_t at;
    // With "ab\ncd" read, "ab" is logged and "cd" waits in partial_ for its newline.
    while ((at = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, at));
      partial_.erase(0, at + 1);
    }
    return true;
  }

  platform::Process process_;
  bool started_ = false;
  bool exited_ = false;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::string partial_;
};

}  // namespace ostrel::agent::test
