// Steps 5 and 6: a file crosses through the supporter's transfer window;
// chat messages go both ways.
#include <fstream>
#include <sstream>

#include "ostrel/base/crypto.hpp"
#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kChatTab = "Sohbet";
const std::string kTransferTab = "Dosya";
const std::string kPopOut = "Ayrı pencerede aç";
const std::string kTransferTitle = "Dosya Aktarımı · ";
const std::string kChatComposer = "Mesaj yazın…";

// Step 5: a file dropped on the supporter's transfer window (an XDND drag
// source) lands in the host's share folder with the same bytes.
void files(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  supporter.gui->activate(supporter.gui->window(kMainTitle)->x11_window);
  ASSERT_TRUE(open_tab(supporter, kTransferTab)) << "step 5: the supporter's transfer page\n"
                                                 << supporter.describe();
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "button", kPopOut, 30s))
      << "step 5: the transfer page's own window\n"
      << supporter.describe();
  const auto transfer = supporter.gui->wait_window_if(
      [](const std::string& t) { return t.rfind(kTransferTitle, 0) == 0; }, 30s);
  ASSERT_TRUE(transfer) << "step 5: the transfer window\n" << supporter.describe();
  const auto sent = supporter.dir / "rapor-2026.bin";
  std::string bytes;
  for (int i = 0; i < 300000; ++i) {
    bytes.push_back(static_cast<char>((i * 7919) ^ (i >> 5)));
  }
  std::ofstream(sent, std::ios::binary) << bytes;
  const std::string drop = (testing::source_dir() / "libs/client-ui/tests/xdnd_drop.py").string();
  supporter.shell("/usr/bin/python3 '" + drop + "' '" + transfer->title + "' '" + sent.string() +
                  "' >/dev/null 2>&1");
  const auto landed = host.home() / "ostrel Paylaşım" / "rapor-2026.bin";
  EXPECT_TRUE(testing::eventually(
      [&] {
        std::ifstream in(landed, std::ios::binary);
        std::stringstream got;
        got << in.rdbuf();
        return in && base::sha256(got.str()) == base::sha256(bytes);
      },
      90s, 250ms))
      << "step 5: the dropped file in the host's share folder with the same SHA-256\n"
      << supporter.describe() << "\n"
      << host.describe();
  run.log.done(
      5, "a file dropped on the supporter's transfer window landed on the host, the same bytes");
  run.log.skipped(
      5, "a file fetched from the host's folder and the finished tables are not checked yet");
}

bool open_chat(test::DesktopSide& side) {
  return open_tab(side, kChatTab) &&
         side.gui->wait_enabled(kMainTitle, "text_edit", kChatComposer, 30s).has_value();
}

bool send_chat(test::DesktopSide& side, const std::string& text) {
  return side.gui->click(kMainTitle, "text_edit", kChatComposer) && side.gui->type_text(text) &&
         side.gui->key("Return");
}

bool shows_message(test::DesktopSide& side, const std::string& text) {
  return side.gui
      ->wait_for_if(
          kMainTitle,
          [&](const testing::GuiControl& c) {
            return c.kind != "text_edit" && c.label.find(text) != std::string::npos;
          },
          60s)
      .has_value();
}

// Step 6: the chat both ways, each side on its main window's chat page.
void chat(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  supporter.gui->activate(supporter.gui->window(kMainTitle)->x11_window);
  ASSERT_TRUE(open_chat(supporter)) << "step 6: the supporter's chat page\n"
                                    << supporter.describe();
  const std::string to_host = "Merhaba, ben destek ekibinden Ayşe.";
  ASSERT_TRUE(send_chat(supporter, to_host));
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(open_chat(host)) << "step 6: the host's chat page\n" << host.describe();
  EXPECT_TRUE(shows_message(host, to_host)) << "step 6: the supporter's message on the host\n"
                                            << host.describe();
  const std::string to_supporter = "Teşekkürler, ekranım sizde.";
  ASSERT_TRUE(send_chat(host, to_supporter));
  EXPECT_TRUE(shows_message(supporter, to_supporter))
      << "step 6: the host's message on the supporter's side\n"
      << supporter.describe();
  run.log.done(6, "chat messages went both ways");
  run.log.skipped(6, "the new-message notice while the window is hidden is not checked yet");
}

}  // namespace

StepGroup files_chat_steps() {
  StepGroup g;
  g.steps = {5, 6};
  g.run = [](SessionRun& run, int step) {
    if (step == 5) {
      files(run);
    } else {
      chat(run);
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
