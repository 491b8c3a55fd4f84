// A files-only session in the real desktop programs: the supporter types
// the host's code and chooses "Dosya aktar", the host's person accepts in
// the request window. The supporter has no remote-screen window: the
// sidebar card's "Pencereyi öne getir" opens the session's transfer window
// (it did nothing). A file dropped on that window (an XDND drag source)
// lands in the host's share folder and shows in the window's list of that
// folder without "Yenile" (the list said "Liste boş" until it was pressed).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "product_session/session_run.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using namespace session;

class FilesOnlyPair : public ::testing::Test {
 protected:
  test::DesktopPair pair;
  test::DesktopSide& host() { return pair.host(); }
  test::DesktopSide& supporter() { return pair.supporter(); }
  std::string both() { return host().describe() + "\n" + supporter().describe(); }
};

TEST_F(FilesOnlyPair, TheCardBringsTheTransferWindowWhoseListShowsWhatWasSent) {
  OSTREL_START_PAIR(pair.start());
  SessionRun run(pair);
  run.steps = {1, 2};
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host().describe();
  const auto host_main = host().gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host().gui->minimize(host_main->x11_window);
  ASSERT_TRUE(supporter().gui->wait_window(kMainTitle)) << supporter().describe();
  ASSERT_TRUE(supporter().gui->click(kMainTitle, "text_edit", "000 000 000"))
      << supporter().describe();
  ASSERT_TRUE(supporter().gui->type_text(*code));
  ASSERT_TRUE(supporter().gui->click(kMainTitle, "button", "Dosya aktar", 30s))
      << supporter().describe();
  ASSERT_TRUE(host().gui->wait_window(kRequestTitle, 90s)) << both();
  accept_in_request_window(run, 2);
  if (HasFatalFailure()) {
    return;
  }

  // Connected for files only: no remote-screen window; the card's button
  // opens the transfer window.
  const auto front =
      supporter().gui->wait_enabled(kMainTitle, "button", "Pencereyi öne getir", 90s);
  ASSERT_TRUE(front) << both();
  ASSERT_TRUE(supporter().gui->wait_for_if(
      kMainTitle,
      [](const testing::GuiControl& c) {
        return c.label.find("yalnızca dosya aktarımı") != std::string::npos;
      },
      30s))
      << supporter().describe();
  for (const auto& w : supporter().gui->read().windows) {
    EXPECT_FALSE(is_remote_screen_title(w.title)) << w.title;
    EXPECT_FALSE(is_transfer_title(w.title)) << "before the click: " << w.title;
  }
  ASSERT_TRUE(supporter().gui->click(*front));
  const auto transfer = supporter().gui->wait_window_if(is_transfer_title, 30s);
  ASSERT_TRUE(transfer) << "the transfer window after \"Pencereyi öne getir\"\n"
                        << supporter().describe();

  // A file dropped on it lands on the host and shows in the list of the
  // host's folder, with nothing pressed.
  const auto sent = supporter().dir / "teklif-2027.bin";
  std::ofstream(sent, std::ios::binary) << std::string(200000, 'x');
  const auto landed = host().home() / kShareFolder / "teklif-2027.bin";
  std::string said;
  for (int i = 0; i < 3 && !std::filesystem::exists(landed); ++i) {
    if (drop_files(supporter(), transfer->title, {sent}, said)) {
      testing::eventually([&] { return std::filesystem::exists(landed); }, 60s, 250ms);
    } else {
      std::this_thread::sleep_for(1s);
    }
  }
  ASSERT_TRUE(std::filesystem::exists(landed)) << "the drag source said: " << said << "\n"
                                               << both();
  const auto listed = [](const testing::GuiControl& c) {
    return c.kind == "label" && c.label == "teklif-2027.bin";
  };
  // The name shows twice once listed: the finished row and the folder's row.
  EXPECT_TRUE(testing::eventually(
      [&] {
        const auto w = supporter().gui->window(transfer->title);
        if (!w) {
          return false;
        }
        int seen = 0;
        for (const auto& c : w->nodes) {
          seen += listed(c) ? 1 : 0;
        }
        return seen >= 2 && !supporter().gui->find(transfer->title, "", "Liste boş");
      },
      30s, 250ms))
      << "the sent file in the list of the host's folder, without \"Yenile\"\n"
      << supporter().describe();
}

}  // namespace
}  // namespace ostrel::agent
