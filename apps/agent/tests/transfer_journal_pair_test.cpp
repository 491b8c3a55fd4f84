// The journal of a files-only session between two desktop programs meeting
// through the local support service: the supporter asks for "Dosya aktar"
// by the host's code, the host accepts, one file goes each way through the
// supporter's transfer window (one dropped on it, one fetched from the
// host's folder), and each side's "Günlük" page lists both: "… gönderildi"
// for the file it sent, "… alındı" for the one it received.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop_pair.hpp"
#include "product_session/window_steps.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

bool same_text(const std::filesystem::path& p, const std::string& text) {
  std::ifstream in(p, std::ios::binary);
  return in && std::string(std::istreambuf_iterator<char>(in), {}) == text;
}

// A label of the journal page that starts with the entry's sentence (a
// finished transfer adds " · " and its size).
std::function<bool(const testing::GuiControl&)> entry(std::string sentence) {
  return [sentence = std::move(sentence)](const testing::GuiControl& c) {
    return c.kind == "label" && c.label.rfind(sentence, 0) == 0;
  };
}

class TransferJournalPair : public ::testing::Test {
 protected:
  void SetUp() override { OSTREL_START_PAIR(pair_.start()); }
  test::DesktopPair pair_;
};

TEST_F(TransferJournalPair, AFilesOnlySessionLeavesEachFileInBothJournals) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();
  const auto code = pair_.host_code();
  ASSERT_TRUE(code) << host.describe();
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);

  // "Dosya aktar" by the code; the host's person accepts.
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", "000 000 000")) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(*code));
  const auto files_only = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == "Dosya aktar" && c.enabled;
  });
  ASSERT_TRUE(files_only && supporter.gui->click(*files_only)) << supporter.describe();
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "Kabul Et", 90s)) << host.describe();
  ASSERT_TRUE(testing::eventually([&] { return !host.gui->find(kMainTitle, "button", "Kabul Et"); },
                                  60s, 200ms))
      << host.describe();

  // One file each way through the supporter's transfer window.
  const auto transfer = session::open_transfer_window(supporter);
  ASSERT_TRUE(transfer) << supporter.describe();
  const std::string sent_name = "gunluk-giden.txt";
  const std::string sent_text = "from the supporter\n";
  const auto sent = supporter.dir / sent_name;
  std::ofstream(sent, std::ios::binary) << sent_text;
  const auto landed = host.home() / session::kShareFolder / sent_name;
  std::string said;
  for (int i = 0; i < 3 && !same_text(landed, sent_text); ++i) {
    if (session::drop_files(supporter, transfer->title, {sent}, said)) {
      testing::eventually([&] { return same_text(landed, sent_text); }, 60s, 250ms);
    } else {
      std::this_thread::sleep_for(1s);
    }
  }
  ASSERT_TRUE(same_text(landed, sent_text)) << "the drag source said: " << said << "\n"
                                            << supporter.describe() << "\n"
                                            << host.describe();

  const std::string fetched_name = "gunluk-gelen.txt";
  const std::string fetched_text = "from the host\n";
  std::filesystem::create_directories(host.home() / session::kShareFolder);
  std::ofstream(host.home() / session::kShareFolder / fetched_name, std::ios::binary)
      << fetched_text;
  const auto fetched = supporter.home() / session::kShareFolder / fetched_name;
  ASSERT_TRUE(session::list_remote_file(supporter, transfer->title, fetched_name))
      << supporter.describe();
  for (int i = 0; i < 3 && !same_text(fetched, fetched_text); ++i) {
    if (session::fetch_remote_file(supporter, transfer->title, fetched_name)) {
      testing::eventually([&] { return same_text(fetched, fetched_text); }, 30s, 250ms);
    }
  }
  ASSERT_TRUE(same_text(fetched, fetched_text)) << supporter.describe() << "\n" << host.describe();

  // Each side's journal page lists both files.
  const auto journal_lists = [&](test::DesktopSide& side, const std::string& sent_sentence,
                                 const std::string& received_sentence) {
    const auto main = side.gui->wait_window(kMainTitle);
    if (!main) {
      return false;
    }
    side.gui->activate(main->x11_window);
    session::open_tab(side, "Günlük");
    return side.gui->wait_for_if(kMainTitle, entry(sent_sentence), 30s).has_value() &&
           side.gui->wait_for_if(kMainTitle, entry(received_sentence), 10s).has_value();
  };
  EXPECT_TRUE(journal_lists(supporter, sent_name + " gönderildi", fetched_name + " alındı"))
      << supporter.describe();
  EXPECT_TRUE(journal_lists(host, fetched_name + " gönderildi", sent_name + " alındı"))
      << host.describe();
}

}  // namespace
}  // namespace ostrel::agent
