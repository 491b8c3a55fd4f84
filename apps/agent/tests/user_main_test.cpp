// The entry: usage-event modes, the self-test, the desktop program's
// opening and closing events, and what a failure prints.
#include "entry/user_main.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entry/command_errors.hpp"
#include "messages/user_messages.hpp"

namespace ostrel::agent {
namespace {

// Runs user_main against a recording uploader, a temporary error file and replaced command
// handlers, then compares the exit code, the usage events, the handler calls and the printed text.
// Entry owns these parts and hands them to user_main in run. The uploader writes start, record and
// flush into one list, so a test checks their order as well as their presence. Each run gets a
// fresh Entry, because the lists and the error text would otherwise carry over. Answers such as
// acknowledge and gui_result must be set before run.
class FakeUploader final : public UsageUploader {
 public:
  void start() override { log.push_back("start"); }
  void record(std::string_view e, std::string_view o) override {
    log.push_back(std::string(e) + "=" + std::string(o));
  }
  bool flush(std::chrono::milliseconds limit) override {
    // The limit is part of the entry, so "flush 4000" checks the waiting time in milliseconds too.
    log.push_back("flush " + std::to_string(limit.count()));
    return acknowledge;
  }
  std::vector<std::string> log;
  // What flush answers. False turns the self-test's exit code from 0 to 1 but leaves the desktop
  // program's code alone.
  bool acknowledge = true;
};

// A temporary file standing for standard error.
class ErrFile {
 public:
  ErrFile() : f_(std::tmpfile()) {}
  ~ErrFile() { std::fclose(f_); }
  std::FILE* get() { return f_; }
  std::string text() {
    // A stream that was written must be flushed or repositioned before it is read; the rewind then
    // makes the text start at the first byte.
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[4096];
    std::size_t n;
    // Reads until nothing is left, so a longer text arrives in parts: 5000 bytes come as 4096 and
    // then 904.
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) {
      out.append(buf, n);
    }
    return out;
  }

 private:
  std::FILE* f_;
};

struct Entry {
  FakeUploader usage;
  ErrFile err;
  std::vector<std::string> calls;
  Result<> gui_result;

  CommandHandlers handlers() {
    // Commands not replaced below keep their production handler, so a test that runs another one
    // would do its real work.
    CommandHandlers h = production_handlers();
    // The handler holds a pointer to this Entry and must not be called after it is gone.
    h.gui_app = [this](bool bg) {
      calls.push_back(bg ? "gui background" : "gui");
      return gui_result;
    };
    h.create_device_key = [](std::string) -> Result<> {
      return make_unexpected(AnyError(TextError{"missing identity parent"}));
    };
    h.poll = [](std::string, std::string, bool) -> Result<> {
      return make_unexpected(AnyError(RoleExit{6}));
    };
    return h;
  }
  int run(Arguments args) { return user_main(std::move(args), handlers(), usage, err.get()); }
};

TEST(UserMain, TheWholeListDecidesTheUsageMode) {
  EXPECT_EQ(usage_mode({"diagnostics-check"}), UsageMode::SelfTest);
  EXPECT_EQ(usage_mode({}), UsageMode::Desktop);
  EXPECT_EQ(usage_mode({"--background"}), UsageMode::Desktop);
  EXPECT_EQ(usage_mode({"diagnostics-check", "x"}), UsageMode::Tool);
  EXPECT_EQ(usage_mode({"--background", "--local-http"}), UsageMode::Tool);
  EXPECT_EQ(usage_mode({"Diagnostics-check"}), UsageMode::Tool);
  EXPECT_EQ(usage_mode({"keygen", "/d"}), UsageMode::Tool);
}

TEST(UserMain, TheSelfTestRecordsOneEventAndExitsByTheFlush) {
  Entry e;
  EXPECT_EQ(e.run({"diagnostics-check"}), 0);
  EXPECT_EQ(e.usage.log, (std::vector<std::string>{"start", "self_test=ok", "flush 4000"}));
  EXPECT_TRUE(e.calls.empty());
  Entry silent;
  silent.usage.acknowledge = false;
  EXPECT_EQ(silent.run({"diagnostics-check"}), 1);
  EXPECT_EQ(silent.err.text(), "");
}

TEST(UserMain, TheDesktopProgramOpensAndClosesWithEvents) {
  Entry e;
  EXPECT_EQ(e.run({}), 0);
  EXPECT_EQ(e.calls, (std::vector<std::string>{"gui"}));
  EXPECT_EQ(e.usage.log,
            (std::vector<std::string>{"start", "app_opened=ok", "app_closed=ok", "flush 4000"}));
  Entry bg;
  EXPECT_EQ(bg.run({"--background"}), 0);
  EXPECT_EQ(bg.calls, (std::vector<std::string>{"gui background"}));

  // A failure is recorded with its diagnostic code and printed; the flush's
  // answer does not change the exit code.
  Entry failed;
  failed.usage.acknowledge = false;
  failed.gui_result = make_unexpected(AnyError(Explained{kDeviceStoppedSentence, "boom"}));
  EXPECT_EQ(failed.run({}), 1);
  ASSERT_EQ(failed.usage.log.size(), 4u);
  // Entry 2 follows "start" and "app_opened=ok": the failure event takes the place of
  // "app_closed=ok". The size check above keeps the index in range.
  EXPECT_EQ(failed.usage.log[2], "app_failed=" + diagnostic_code(kDeviceStoppedSentence));
  EXPECT_EQ(failed.err.text(), std::string(kDeviceStoppedSentence) + "\n");
}

TEST(UserMain, AToolRecordsNothingAndPrintsOnlyItsErrorText) {
  Entry e;
  EXPECT_EQ(e.run({"keygen", "/nowhere/id"}), 1);
  EXPECT_EQ(e.err.text(), "missing identity parent\n");
  EXPECT_TRUE(e.usage.log.empty());

  Entry usage;
  // One extra argument makes this a tool call, so it ends with the usage text and no self-test
  // event.
  EXPECT_EQ(usage.run({"diagnostics-check", "x"}), 1);
  EXPECT_EQ(usage.err.text(), std::string(usage_text()) + "\n");
  EXPECT_TRUE(usage.usage.log.empty());
  Entry flag;
  EXPECT_EQ(flag.run({"--background", "--local-http"}), 1);
  EXPECT_EQ(flag.err.text(), std::string(usage_text()) + "\n");
  EXPECT_TRUE(flag.calls.empty());
}

TEST(UserMain, ARoleThatPrintedItsOwnFailureEndsWithItsCode) {
  Entry e;
  EXPECT_EQ(e.run({"poll", "https://s", "/d"}), 6);
  EXPECT_EQ(e.err.text(), "");
}

}  // namespace
}  // namespace ostrel::agent
