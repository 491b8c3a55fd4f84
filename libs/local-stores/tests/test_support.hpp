/*
 * Provides the ground the store tests stand on. StoreTest creates a private folder and connects
 * the process-wide hooks of the stores to its own clock and event list, and its destructor
 * disconnects them again. FakeApp stands in for the application: the stores publish into it, its
 * fields keep the latest values, and a few getters hand state back, such as an answered key
 * prompt. The free functions write documents with an exact mode and make key texts of the right
 * length.
 */
#pragma once

// Shared pieces of the store tests: a private client data folder, the data
// protection key kept in a temporary configuration folder, recorded usage
// events, a server clock on a ManualClock, and an AppLink that keeps what is
// published.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/local_stores/app_link.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::local_stores::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  return ostrel::testing::read_file_text(p);
}

// The inner block closes the stream, so the bytes are on file before the mode changes. The mode is
// set separately because a stream creates files under the umask, and because rewriting an existing
// file would leave its old mode in place. The default is 0600, since the block list refuses a file
// with mode 0644.
inline void write_text(const fs::path& p, std::string_view text, mode_t mode = 0600) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ::chmod(p.c_str(), mode);
}

// A 43-character key text (32 bytes) made from one letter.
inline std::string key_text(char c) {
  // Read as unpadded base64, 43 characters carry 258 bits, two more than 32 bytes need. The letter
  // A stands for zero, so the spare bits at the end are zero whichever letter c is.
  std::string k(42, c);
  k.push_back('A');
  return k;
}

// The sinks lock the mutex because a store can report from several threads at once, as when
// sessions race to pin a host.
struct Events {
  std::mutex mutex;
  std::vector<std::string> list;  // "event/outcome"
  // Holds the peer name of each journal event, or an empty text when the event has none.
  std::vector<std::string> journal;
  void clear() {
    std::lock_guard l(mutex);
    list.clear();
    journal.clear();
  }
  // Hands over the events and leaves the list empty, so the next call returns only what came after
  // this one. The journal is not touched.
  std::vector<std::string> take() {
    std::lock_guard l(mutex);
    return std::exchange(list, {});
  }
  std::size_t count(const std::string& e) {
    std::lock_guard l(mutex);
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), e));
  }
};

// The calls are not locked, so a test should use one FakeApp from a single thread. Each setter
// replaces the former value and counts one repaint.
class FakeApp : public AppLink {
 public:
  void set_trust_lists(TrustLists l) override {
    lists = std::move(l);
    ++repaints;
  }
  void set_block_targets(std::vector<BlockTarget> t) override {
    targets = std::move(t);
    ++repaints;
  }
  void set_key_verdict(KeyVerdict v) override {
    verdict = v;
    ++repaints;
  }
  // Showing a prompt also resets the verdict to unknown, and dismissing it sets the verdict to
  // new. Clearing it leaves the verdict alone, which is how tests tell these ways of ending a
  // prompt apart.
  void show_key_prompt(KeyChangePrompt p) override {
    prompt = std::move(p);
    verdict = kKeyUnknown;
    ++repaints;
  }
  void clear_key_prompt() override {
    prompt.reset();
    ++repaints;
  }
  void dismiss_key_prompt() override {
    prompt.reset();
    verdict = kKeyNew;
    ++repaints;
  }
  // The answer is only noted on the prompt, and only when the peer matches. The prompt stays up
  // until a later key check reads the decision through key_prompt.
  void answer_key_prompt(std::string_view peer, std::uint8_t decision) override {
    if (prompt && prompt->peer == peer) {
      prompt->decision = decision;
    }
    ++repaints;
  }
  void set_grant_rows(std::vector<GrantRow> r, bool off, bool key_loaded) override {
    rows = std::move(r);
    automatic_access_off = off;
    device_key_loaded = key_loaded;
    ++repaints;
  }
  void set_agent_notice(std::string t) override {
    notice = std::move(t);
    ++repaints;
  }
  // Calls are appended and not replaced, so a test can check how many there were and in which
  // order.
  void pause_capabilities(const std::vector<std::uint8_t>& o, const std::vector<std::uint8_t>& n,
                          bool saved) override {
    paused_calls.push_back({o, n, saved});
    ++repaints;
  }
  void request_repaint() override { ++repaints; }
  std::optional<KeyChangePrompt> key_prompt() const override { return prompt; }
  std::optional<ActiveHostSession> active_host_session() const override { return session; }

  TrustLists lists;
  std::vector<BlockTarget> targets;
  KeyVerdict verdict = kKeyUnknown;
  std::optional<KeyChangePrompt> prompt;
  std::vector<GrantRow> rows;
  bool automatic_access_off = false;
  bool device_key_loaded = false;
  // Empty until the first call, which keeps "no notice was set" apart from a notice with an empty
  // text.
  std::optional<std::string> notice;
  struct Pause {
    std::vector<std::uint8_t> old_set, new_set;
    bool saved;
  };
  std::vector<Pause> paused_calls;
  std::optional<ActiveHostSession> session;
  int repaints = 0;
};

// Per test: a private client data folder, the hooks pointing at a ManualClock
// and an event list.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : clock_(base::WallTime(std::chrono::seconds(1'800'000'000))) {
    folder_ = dir_ / "client";
    EXPECT_TRUE(platform::create_private_dir(folder_));
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The hooks are global to the process and capture this, so they may only be called while the
    // fixture lives.
    set_usage_event_sink([this](std::string_view e, std::string_view o) {
      std::lock_guard l(events_.mutex);
      events_.list.push_back(std::string(e) + "/" + std::string(o));
    });
    set_journal_sink([this](const JournalEvent& j) {
      std::lock_guard l(events_.mutex);
      events_.journal.push_back(j.peer_name.value_or(""));
    });
    // Server time follows the manual clock, so advancing the clock moves expiries too. Clearing
    // server_clock_available_ makes the hook return no time at all.
    set_server_clock([this]() -> std::optional<std::uint64_t> {
      if (!server_clock_available_) {
        return std::nullopt;
      }
      return base::unix_seconds(clock_.wall_now());
    });
    // What the stores remember about requests outlives a single test in the same process. Without
    // the reset, a session identifier used before could count as already handled.
    reset_request_memories();
  }
  // The body runs before the members are destroyed, so the hooks are gone by the time the events
  // and the clock they refer to disappear.
  ~StoreTest() override {
    set_usage_event_sink({});
    set_journal_sink({});
    set_server_clock({});
    reset_request_memories();
  }

  std::uint64_t now() const { return base::unix_seconds(clock_.wall_now()); }

  testing::TempDir dir_{"ostrel-stores"};
  fs::path folder_;
  base::ManualClock clock_;
  Events events_;
  bool server_clock_available_ = true;
};

}  // namespace ostrel::local_stores::test
