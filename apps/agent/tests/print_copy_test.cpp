// The supporter's side of remote printing: the version 1 copy pump and its
// job against a real version 1 store standing for the host's share folder,
// and the local print step on a cupsd of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/notice_texts.hpp"
#include "core/print_worker.hpp"
#include "journal/journal.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/file-transfer/permission.hpp"
#include "ostrel/file-transfer/store.hpp"
#include "ostrel/testing/cups.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "print/copy_pump.hpp"
#include "print/local_print.hpp"
#include "print/print_handover.hpp"
#include "print/shell_print.hpp"
#include "quiet_viewer_peer.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A session hub whose session may read the host's files.
std::shared_ptr<ViewerShared> readable_hub() {
  auto hub = ViewerShared::create();
  hub->power_print()->set_read_granted(true);
  return hub;
}
namespace ft = file_transfer;
namespace v1 = file_protocol::v1;
using wt::PeerCode;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The host's file channel: a real version 1 store over the host's share
// folder answers every frame; "budget" and "ready" come first, as a host
// announces them. Frames the viewer sends are recorded.
class StorePeer final : public test::QuietViewerPeer {
 public:
  struct Options {
    bool read = true;
    bool write = true;
    std::optional<std::uint32_t> bps = 2'000'000;  // none: no budget message
    std::uint64_t chunk = 4096;
  };
  StorePeer(const fs::path& host_folder, Options options) : options_(options) {
    ft::StoreLimits limits;
    limits.root = host_folder;
    limits.max_file_bytes = 64 * 1024 * 1024;
    limits.session_bytes = 256 * 1024 * 1024;
    limits.max_operations = 100;
    auto permission =
        ft::permission_from([this](ft::PermissionDirection d) -> ft::PermissionAnswer {
          const bool allowed = d == ft::PermissionDirection::Read ? options_.read : options_.write;
          if (!allowed) {
            return ft::FailCode::Denied;
          }
          return base::MonoClock::now() + 60s;
        });
    auto store = ft::TransferStore::open(limits, std::move(permission));
    EXPECT_TRUE(store);
    store_.emplace(std::move(*store));
    EXPECT_TRUE(store_->set_chunk_bytes(options.chunk));
    if (options.bps) {
      inbox_.push_back(*v1::encode_file_response_frame(v1::response::Budget{*options.bps, 4096}));
    }
    inbox_.push_back(*v1::encode_file_response_frame(
        v1::response::Ready{options.read, options.write, 64 * 1024 * 1024, v1::kReadyChunkBytes}));
  }

  // A message from the host at any time (a late budget, a stray reply).
  void push_from_host(Bytes frame) { inbox_.push_back(std::move(frame)); }
  // What the host answers is passed through this first (tests change it).
  std::function<Bytes(Bytes)> rewrite;
  bool hold = false;  // back-pressure: nothing is written
  std::vector<Bytes> sent;

  std::optional<PeerCode> channel_error;  // what the files channel answers instead
  expected<std::optional<wt::Bytes>, PeerCode> next_files_message() override {
    if (channel_error) {
      return make_unexpected(*channel_error);
    }
    if (inbox_.empty()) {
      return std::optional<wt::Bytes>();
    }
    Bytes m = std::move(inbox_.front());
    inbox_.pop_front();
    return std::optional<wt::Bytes>(std::move(m));
  }
  expected<bool, PeerCode> send_files_message(std::span<const std::uint8_t> message) override {
    if (hold) {
      return false;
    }
    sent.emplace_back(message.begin(), message.end());
    auto reply = store_->handle(message);
    if (reply) {
      inbox_.push_back(rewrite ? rewrite(std::move(*reply)) : std::move(*reply));
    }
    return true;
  }

 private:
  Options options_;
  std::optional<ft::TransferStore> store_;
  std::deque<Bytes> inbox_;
};

class CopyPump : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_);
    fs::create_directories(local_);
    env_.share_folder = local_;
    env_.reply_wait = 2s;
    env_.print = [this](const std::string& name) {
      std::lock_guard lock(printed_mutex_);
      printed_.push_back(name);
    };
  }

  // Rounds of the pump until no job runs and nothing waits to be sent (at
  // most `limit`); the last round's result.
  ViewerResult<> pump(StorePeer& peer, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ViewerResult<> r;
    do {
      r = receive_print_job(slot_, peer, *hub_, env_);
      if (!r) {
        return r;
      }
      std::this_thread::sleep_for(1ms);
    } while ((slot_.job || slot_.pending_frame) && std::chrono::steady_clock::now() < deadline);
    return r;
  }
  // A few rounds (the announcements read).
  void rounds(StorePeer& peer, int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(receive_print_job(slot_, peer, *hub_, env_));
    }
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(printed_mutex_);
    return printed_;
  }
  std::string notice() { return hub_->snapshot_state().notice; }
  std::optional<std::string> status() { return hub_->power_print()->snapshot().status_text; }

  testing::TempDir dir_{"ostrel-print-copy"};
  fs::path host_ = dir_ / "host";
  fs::path local_ = dir_ / "local";
  std::shared_ptr<ViewerShared> hub_ = readable_hub();
  PrintJobSlot slot_;
  CopyPumpEnv env_;
  std::mutex printed_mutex_;
  std::vector<std::string> printed_;
};

TEST_F(CopyPump, AnAcceptedOfferIsFetchedVerifiedAndHandedToPrint) {
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    content += "satır " + std::to_string(i) + "\n";
  }
  write_file(host_ / "Fatura.pdf", content);
  StorePeer peer(host_, {});
  rounds(peer, 2);
  EXPECT_EQ(hub_->snapshot_state().print_state, (std::pair<std::uint8_t, std::uint8_t>{1, 1}));
  hub_->power_print()->store_print_offer("Fatura.pdf");
  const auto name = hub_->power_print()->answer_print_offer(true);
  ASSERT_EQ(name, std::optional<std::string>("Fatura.pdf"));
  send_power_print_message(*hub_, *name);
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(read_file(local_ / "Fatura.pdf"), content);
  EXPECT_EQ(printed(), std::vector<std::string>{"Fatura.pdf"});
  EXPECT_EQ(notice(), "Dosya aktarıldı ve doğrulandı.");
  const auto journal = journal_entries();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().event,
            JournalEvent(JournalTransfer{"Fatura.pdf", false, TransferResult::Done, 0}));
  // The host was the source: only requests went to it, no data frames.
  int data_frames = 0;
  for (const Bytes& f : peer.sent) {
    data_frames += f.size() > 1 && f[1] == v1::kDataKind ? 1 : 0;
  }
  EXPECT_EQ(data_frames, 0);
}

TEST_F(CopyPump, APlainUploadGoesToTheHostAndPrintsNothing) {
  write_file(local_ / "notes.txt", std::string(40'000, 'n'));
  StorePeer peer(host_, {});
  rounds(peer, 2);
  // Another file is marked for printing meanwhile.
  ASSERT_TRUE(hub_->power_print()->begin_print_receive("other.pdf"));
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"notes.txt", CopyDirection::ToHost}));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump(peer));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(read_file(host_ / "notes.txt"), std::string(40'000, 'n'));
  EXPECT_TRUE(printed().empty());
  // 40,000 bytes in data frames of 4,096 at 2 Mbit/s: at least 9 gaps of
  // 16 ms.
  EXPECT_GE(took, 140ms);
  // A plain copy from the host of another name: nothing printed either.
  write_file(host_ / "plain.txt", "plain");
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"plain.txt", CopyDirection::FromHost}));
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(read_file(local_ / "plain.txt"), "plain");
  EXPECT_TRUE(printed().empty());
  EXPECT_EQ(hub_->power_print()->finish_print_receive("other.pdf", true),
            std::optional<std::string>("other.pdf"));
}

TEST_F(CopyPump, AnEmptyFileIsCopiedWithoutDataFrames) {
  write_file(host_ / "empty.txt", "");
  StorePeer peer(host_, {});
  rounds(peer, 2);
  ASSERT_TRUE(hub_->power_print()->begin_print_receive("empty.txt"));
  send_power_print_message(*hub_, "empty.txt");
  ASSERT_TRUE(pump(peer));
  EXPECT_TRUE(fs::exists(local_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(local_ / "empty.txt"), 0U);
  EXPECT_EQ(printed(), std::vector<std::string>{"empty.txt"});
  // get, ack 0, finish... to the host: get and one ack.
  ASSERT_EQ(peer.sent.size(), 2U);
  EXPECT_EQ(v1::parse_control_frame(peer.sent[0]), v1::Request(v1::request::Get{1, "empty.txt"}));
  EXPECT_EQ(v1::parse_control_frame(peer.sent[1]), v1::Request(v1::request::Ack{1, 0}));
}

TEST_F(CopyPump, RequestsTheHostForbidsOrWithBadNamesAreRefused) {
  write_file(host_ / "a.pdf", "a");
  {
    // "ready" with read 0.
    StorePeer peer(host_, {.read = false});
    rounds(peer, 2);
    ASSERT_TRUE(hub_->power_print()->begin_print_receive("a.pdf"));
    send_power_print_message(*hub_, "a.pdf");
    rounds(peer, 1);
    EXPECT_FALSE(slot_.job);
    EXPECT_EQ(notice(), "Dosya adını ve oturum iznini kontrol edin.");
    EXPECT_EQ(status(), std::optional<std::string>("Dosya alınamadı; yazdırılmadı."));
  }
  slot_ = PrintJobSlot{};
  StorePeer peer(host_, {});
  // No "ready" seen yet: refused.
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"a.pdf", CopyDirection::FromHost}));
  ASSERT_TRUE(receive_print_job(slot_, peer, *hub_, env_));  // reads the budget only
  EXPECT_FALSE(slot_.job);
  EXPECT_EQ(notice(), "Dosya adını ve oturum iznini kontrol edin.");
  rounds(peer, 1);
  // Names that are no received names, in both directions.
  for (const std::string bad : {".", "..", "a/b.pdf", "..\\x.pdf", "sub/../a.pdf", "", "c:x.pdf"}) {
    hub_->set_notice("", kNoticeDone);
    for (const CopyDirection d : {CopyDirection::FromHost, CopyDirection::ToHost}) {
      ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{bad, d}));
      rounds(peer, 1);
      EXPECT_FALSE(slot_.job) << bad;
      EXPECT_EQ(notice(), "Dosya adını ve oturum iznini kontrol edin.") << bad;
    }
  }
  EXPECT_TRUE(peer.sent.empty());
  // One slot: a second request while one waits is dropped.
  EXPECT_TRUE(hub_->copy_request()->offer(CopyRequest{"a.pdf", CopyDirection::FromHost}));
  ASSERT_TRUE(hub_->power_print()->begin_print_receive("b.pdf"));
  send_power_print_message(*hub_, "b.pdf");
  EXPECT_EQ(status(), std::optional<std::string>("Dosya alınamadı; yazdırılmadı."));
  // A request while a job runs.
  rounds(peer, 1);
  ASSERT_TRUE(slot_.job);
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"a.pdf", CopyDirection::FromHost}));
  rounds(peer, 1);
  EXPECT_EQ(notice(), "Önceki aktarım sürüyor.");
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(read_file(local_ / "a.pdf"), "a");
}

TEST_F(CopyPump, DataFramesWaitForABudgetAndForTheChannel) {
  write_file(local_ / "up.txt", std::string(10'000, 'u'));
  StorePeer peer(host_, {.bps = std::nullopt});
  rounds(peer, 2);
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"up.txt", CopyDirection::ToHost}));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(receive_print_job(slot_, peer, *hub_, env_));
    std::this_thread::sleep_for(1ms);
  }
  // "get" and "put" went; the first data frame waits.
  ASSERT_TRUE(slot_.pending_frame);
  EXPECT_EQ((*slot_.pending_frame)[1], v1::kDataKind);
  const std::size_t before = peer.sent.size();
  // Back-pressure holds it too once the budget came.
  peer.push_from_host(*v1::encode_file_response_frame(v1::response::Budget{2'000'000, 4096}));
  peer.hold = true;
  rounds(peer, 20);
  EXPECT_EQ(peer.sent.size(), before);
  peer.hold = false;
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(read_file(host_ / "up.txt"), std::string(10'000, 'u'));
}

TEST_F(CopyPump, FailuresEndTheJobWithTheirCodeAndACancel) {
  write_file(host_ / "a.txt", "a");
  write_file(local_ / "a.txt", "already here");
  StorePeer peer(host_, {});
  rounds(peer, 2);
  // The destination (local) has the name already: "exists".
  ASSERT_TRUE(hub_->power_print()->begin_print_receive("a.txt"));
  send_power_print_message(*hub_, "a.txt");
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(notice(), "Hedef klasörde aynı adlı dosya var.");
  EXPECT_EQ(status(), std::optional<std::string>("“a.txt” alınamadı; yazdırılmadı."));
  ASSERT_FALSE(peer.sent.empty());
  EXPECT_EQ(v1::parse_control_frame(peer.sent.back()), v1::Request(v1::request::Cancel{1}));
  EXPECT_EQ(read_file(local_ / "a.txt"), "already here");
  // The source does not have it: "not_found".
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"missing.txt", CopyDirection::FromHost}));
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(notice(), "Dosya bulunamadı veya aktarım izni yok.");
  // A file over 16 MiB: "limit" (sparse, nothing of it is read).
  { std::ofstream big(host_ / "big.pdf", std::ios::binary); }
  ASSERT_EQ(::truncate((host_ / "big.pdf").c_str(), 16 * 1024 * 1024 + 1), 0);
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"big.pdf", CopyDirection::FromHost}));
  ASSERT_TRUE(pump(peer));
  EXPECT_EQ(notice(), "Aktarım sınırı aşıldı.");
  EXPECT_FALSE(fs::exists(local_ / "big.pdf"));
  EXPECT_TRUE(printed().empty());
}

TEST_F(CopyPump, AReplyForAnotherJobIsDroppedAndTheJobTimesOut) {
  write_file(host_ / "a.txt", "a");
  StorePeer peer(host_, {});
  rounds(peer, 2);
  // The host's "begin" comes back under another id.
  peer.rewrite = [](Bytes reply) {
    auto r = v1::parse_response_frame(reply);
    if (r && std::holds_alternative<v1::response::Begin>(*r)) {
      return *v1::encode_file_response_frame(v1::response::Begin{99, 1});
    }
    return reply;
  };
  env_.reply_wait = 300ms;
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"a.txt", CopyDirection::FromHost}));
  ASSERT_TRUE(pump(peer));
  // Code 7 ("io"), then the cancel.
  EXPECT_EQ(notice(), "Dosya aktarımı tamamlanamadı.");
  EXPECT_EQ(v1::parse_control_frame(peer.sent.back()), v1::Request(v1::request::Cancel{1}));
}

TEST_F(CopyPump, AClosedFilesChannelEndsTheRoundWithItsError) {
  StorePeer peer(host_, {});
  // Not connected for a moment: nothing to read, no error.
  peer.channel_error = PeerCode::Binding;
  EXPECT_TRUE(receive_print_job(slot_, peer, *hub_, env_));
  peer.channel_error = PeerCode::Closed;
  auto r = receive_print_job(slot_, peer, *hub_, env_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_peer(PeerCode::Closed));
}

TEST_F(CopyPump, DroppingTheSlotStopsARunningJob) {
  write_file(host_ / "a.txt", "a");
  StorePeer peer(host_, {});
  rounds(peer, 2);
  peer.hold = true;  // the "get" never leaves
  ASSERT_TRUE(hub_->copy_request()->offer(CopyRequest{"a.txt", CopyDirection::FromHost}));
  rounds(peer, 5);
  ASSERT_TRUE(slot_.job);
  const auto done = slot_.job->thread_done();
  slot_ = PrintJobSlot{};  // the session ended
  EXPECT_FALSE(slot_.job);
  // The thread ends on its own soon after (nothing joins it).
  for (int i = 0; i < 500 && !done->load(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(done->load());
  // The next session starts clean.
  peer.hold = false;
  rounds(peer, 1);
  EXPECT_TRUE(peer.sent.empty());
}

TEST_F(CopyPump, ASessionEndedWhileAFileToPrintIsFetchedLetsLaterOffersIn) {
  write_file(host_ / "a.pdf", "a");
  StorePeer peer(host_, {});
  rounds(peer, 2);
  peer.hold = true;  // the "get" never leaves
  hub_->power_print()->store_print_offer("a.pdf");
  const auto name = hub_->power_print()->answer_print_offer(true);
  ASSERT_EQ(name, std::optional<std::string>("a.pdf"));
  send_power_print_message(*hub_, *name);
  rounds(peer, 5);
  ASSERT_TRUE(slot_.job);
  drop_print_job_slot(slot_, *hub_);  // the session ended
  EXPECT_FALSE(slot_.job);
  EXPECT_EQ(status(), std::optional<std::string>("“a.pdf” alınamadı; yazdırılmadı."));
  // The next session's offer is kept (the dropped fetch held every later one off).
  hub_->power_print()->on_session_start(false, true, false);
  hub_->power_print()->store_print_offer("b.pdf");
  EXPECT_EQ(hub_->power_print()->snapshot().pending_offer, std::optional<std::string>("b.pdf"));
  EXPECT_TRUE(printed().empty());
}

TEST(ViewerCursorEvents, PowerRepliesAndPrintOffersReachTheState) {
  base::ManualClock clock;
  auto hub = ViewerShared::create(clock);
  hub->power_print()->set_read_granted(true);
  hub->power_print()->set_restart_granted(true);
  hub->power_print()->on_session_start(true, true, false);
  // Notices 1, 2, 10 and 11 are the view's; 3 to 9 are power replies.
  hub->apply_cursor_events({input_protocol::Notice{1}, input_protocol::Notice{10}});
  EXPECT_EQ(hub->power_print()->snapshot().power_state, 0);
  hub->apply_cursor_events({input_protocol::Notice{3}});
  EXPECT_EQ(hub->power_print()->snapshot().power_state, 2);
  hub->apply_cursor_events({input_protocol::Notice{5}});
  EXPECT_EQ(hub->power_print()->snapshot().power_state, 3);
  EXPECT_EQ(hub->power_print()->power_reconnect_kind(), PowerReconnectKind::AskAgain);
  // A label is a print offer; a newer one replaces it.
  hub->apply_cursor_events(
      {input_protocol::HostLabel{"a.pdf"}, input_protocol::HostLabel{"b.png"}});
  EXPECT_EQ(hub->power_print()->snapshot().pending_offer, std::optional<std::string>("b.png"));
  // A power request passes the input path only while restarts are available.
  auto [tx, rx] = ft::make_channel<InputMessage>(8);
  hub->set_input_sender(std::move(tx));
  hub->power_print()->on_session_start(true, true, false);
  hub->send_input(input_protocol::PowerRequest{0});
  hub->power_print()->on_session_end();
  hub->send_input(input_protocol::PowerRequest{1});
  auto first = rx.try_recv();
  ASSERT_TRUE(first.value);
  EXPECT_EQ(*first.value, InputMessage(input_protocol::PowerRequest{0}));
  EXPECT_FALSE(rx.try_recv().value);
  hub->set_input_sender(std::nullopt);
}

TEST(PrintHandOver, AConnectedVersion2SessionFetchesTheFileItself) {
  auto hub = readable_hub();
  auto table = std::make_shared<ft::TransferTable>();
  hub->attach_transfer_table(table, false);
  // Not connected yet: the copy slot.
  send_power_print_message(*hub, "a.pdf");
  EXPECT_EQ(hub->copy_request()->take(),
            std::optional(CopyRequest{"a.pdf", CopyDirection::FromHost}));
  ft::transfer_table_mark_connected(*table);
  send_power_print_message(*hub, "b.pdf");
  EXPECT_EQ(hub->copy_request()->take(), std::nullopt);
  EXPECT_EQ(ft::transfer_table_take_commands(*table),
            std::vector<ft::TransferCommand>{ft::command::Get{"b.pdf"}});
  // The engine's outcomes: a failed fetch of the file to print ends it; an
  // outgoing file or another name changes nothing.
  ASSERT_TRUE(hub->power_print()->begin_print_receive("b.pdf"));
  print_received_file(*hub, ft::event::Failed{"b.pdf", false, ft::FailCode::Io});
  print_received_file(*hub, ft::event::Done{"other.pdf", "other.pdf", 3, true});
  EXPECT_EQ(hub->power_print()->snapshot().status_text,
            std::optional<std::string>("“b.pdf” alınıyor…"));
  print_received_file(*hub, ft::event::Failed{"b.pdf", true, ft::FailCode::Io});
  EXPECT_EQ(hub->power_print()->snapshot().status_text,
            std::optional<std::string>("“b.pdf” alınamadı; yazdırılmadı."));
  hub->detach_transfer_table();
}

// ---- printing on this computer ------------------------------------------------

class LocalPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(share_);
    fs::create_directories(bin_);
    // The desktop's opener: records what it was asked to open.
    const auto opener = bin_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (dir_ / "opened").string()
                          << "'\n";
    ::chmod(opener.c_str(), 0755);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("CUPS_SERVER");
  }
  std::unique_ptr<testing::CupsServer> start_cups(testing::CupsServer::Options options) {
    std::string why;
    auto cups = testing::CupsServer::start(options, &why);
    if (cups) {
      cups->set_client_env();
    } else {
      why_ = why;
    }
    return cups;
  }
  // The status line once the "local-print" thread wrote one.
  std::optional<std::string> wait_status(PowerPrintState& state) {
    for (int i = 0; i < 600; ++i) {
      if (auto s = state.snapshot().status_text) {
        return s;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::string opened() { return read_file(dir_ / "opened"); }
  // What the opener recorded, once it has (it runs on after it was started).
  std::string wait_opened() {
    for (int i = 0; i < 400 && opened().empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return opened();
  }

  testing::TempDir dir_{"ostrel-local-print"};
  fs::path share_ = dir_ / "share";
  fs::path bin_ = dir_ / "bin";
  std::string saved_path_;
  std::string why_;
};

TEST_F(LocalPrint, AnAcceptedOfferEndsAsAPdfOfTheDefaultPrinter) {
  auto cups = start_cups({});
  if (!cups) {
    GTEST_SKIP() << why_;
  }
  const fs::path host = dir_ / "host";
  fs::create_directories(host);
  write_file(host / "Rapor.txt", "Uzaktan yazdırma\nikinci satır\n");
  auto hub = readable_hub();
  StorePeer peer(host, {});
  PrintJobSlot slot;
  CopyPumpEnv env;
  env.share_folder = share_;
  // The session has run a while: the host's "budget" and "ready" are in.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(receive_print_job(slot, peer, *hub, env));
  }
  // The host's offer arrives as a label and is accepted.
  hub->apply_cursor_events({input_protocol::HostLabel{"Rapor.txt"}});
  EXPECT_EQ(hub->power_print()->snapshot().pending_offer, std::optional<std::string>("Rapor.txt"));
  const auto name = hub->power_print()->answer_print_offer(true);
  ASSERT_TRUE(name);
  send_power_print_message(*hub, *name);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    ASSERT_TRUE(receive_print_job(slot, peer, *hub, env));
    std::this_thread::sleep_for(1ms);
  } while ((slot.last_id == 0 || slot.job || slot.pending_frame) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(read_file(share_ / "Rapor.txt"), "Uzaktan yazdırma\nikinci satır\n");
  // The local print step's line, then the PDF of the cups-pdf queue.
  std::optional<std::string> line;
  for (int i = 0; i < 600; ++i) {
    line = hub->power_print()->snapshot().status_text;
    if (line && line->find("alınıyor") == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(line, std::optional<std::string>("“Rapor.txt” yazıcıya gönderildi."));
  const auto pdfs = cups->wait_for_pdfs(1, 90s);
  ASSERT_EQ(pdfs.size(), 1U) << cups->error_log();
  EXPECT_EQ(read_file(pdfs[0]).substr(0, 5), "%PDF-");
  EXPECT_TRUE(opened().empty());
}

TEST_F(LocalPrint, WithoutADefaultPrinterTheFileIsOpenedInstead) {
  auto cups = start_cups({.pdf_printer = true, .as_default = false});
  if (!cups) {
    GTEST_SKIP() << why_;
  }
  write_file(share_ / "note.txt", "text\n");
  auto state = std::make_shared<PowerPrintState>();
  ASSERT_TRUE(spawn_local_print("note.txt", state, share_));
  EXPECT_EQ(wait_status(*state),
            std::optional<std::string>(
                "“note.txt” açıldı; varsayılan yazıcı bulunamadı, oradan yazdırın (Ctrl+P)."));
  EXPECT_EQ(wait_opened(), (share_ / "note.txt").string() + "\n");
  EXPECT_TRUE(cups->wait_for_pdfs(1, 0ms).empty());
}

TEST_F(LocalPrint, ADefaultPrinterThatRefusesTheJobIsNotShownAsMissing) {
  auto cups = start_cups({});
  if (!cups) {
    GTEST_SKIP() << why_;
  }
  // The default queue takes no jobs.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("cupsreject", "cupsreject", "-h", cups->server().c_str(), "PDF",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  write_file(share_ / "note.txt", "text\n");
  auto state = std::make_shared<PowerPrintState>();
  ASSERT_TRUE(spawn_local_print("note.txt", state, share_));
  EXPECT_EQ(wait_status(*state),
            std::optional<std::string>(
                "“note.txt” açıldı; yazıcı dosyayı kabul etmedi, oradan yazdırın (Ctrl+P)."));
  EXPECT_EQ(wait_opened(), (share_ / "note.txt").string() + "\n");
  EXPECT_TRUE(cups->wait_for_pdfs(1, 0ms).empty());
}

TEST_F(LocalPrint, NamesFromTheOtherSideAreCheckedBeforeTheyAreJoined) {
  // A file outside the share folder that a bad name would reach.
  write_file(dir_ / "outside.txt", "outside");
  for (const std::string bad : {".", "..", "../outside.txt", "sub/x.txt", "..\\outside.txt", ""}) {
    auto state = std::make_shared<PowerPrintState>();
    print_local_file(bad, state, share_);
    EXPECT_EQ(state->snapshot().status_text,
              std::optional<std::string>("“" + bad + "” yazdırılamadı: bu dosya yazdırılamaz."))
        << bad;
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(LocalPrint, TheShellStepRefusesWhatItCannotPrint) {
  write_file(share_ / "a.docx", "x");
  fs::create_directories(share_ / "folder.pdf");
  for (const fs::path& p : {share_ / "a.docx", share_ / "missing.pdf", share_ / "folder.pdf",
                            fs::path("relative.pdf")}) {
    auto r = shell_print_file(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "bu dosya yazdırılamaz") << p;
  }
  auto r = shell_print_file(share_ / std::string("\xff\xfe.pdf"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dosya adı okunamadı");
  // Neither a printer nor an opener.
  write_file(share_ / "b.pdf", "%PDF-1.4\n");
  ::setenv("CUPS_SERVER", (dir_ / "none.sock").c_str(), 1);
  ::setenv("PATH", "/nonexistent", 1);
  r = shell_print_file(share_ / "b.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "yazdırma sistemi dosyayı yazdıramadı");
}

}  // namespace
}  // namespace ostrel::agent
