// The desktop program's transfer glue: texts, the GUI's copy of a table,
// the notice queue, the share folder and the start-up sweep.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/file-transfer/share_folder.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/file-transfer/transfer_notices.hpp"
#include "ostrel/file-transfer/transfer_sweep.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Expected texts are in Turkish, so these checks hold only while Turkish is the active interface
// language.
TEST(TransferTexts, CodesNotesAndOutcomes) {
  const std::vector<std::pair<FailCode, std::string>> codes{
      {FailCode::Denied, "dosya izni yok"},
      {FailCode::Invalid, "geçersiz istek"},
      {FailCode::NotFound, "dosya bulunamadı"},
      {FailCode::NoSpace, "alıcı diskte yeterli boş alan yok"},
      {FailCode::TooLargeForFs, "alıcı disk (FAT32) 4 GB'tan büyük dosya alamaz"},
      {FailCode::Integrity, "doğrulama tutmadı, dosya yeniden gönderilmeli"},
      {FailCode::SourceChanged, "kaynak dosya aktarım sırasında değişti"},
      {FailCode::Io, "disk hatası"},
      {FailCode::Busy, "karşı taraf meşgul, sonra yeniden deneyin"},
      {FailCode::Limit, "aktarım sınırı aşıldı"},
      {FailCode::None, ""},
  };
  for (const auto& [code, text] : codes) {
    EXPECT_EQ(transfer_refusal_text(code), text);
  }
  // One row is altered step by step to show the precedence: a failure's text wins, then the
  // note's, and with neither set the status is empty.
  TransferRow row = transfer_row_new("k", "a.txt", Direction::Incoming, 10);
  row.note = TransferNote::NoSpace;
  row.failure = FailCode::NoSpace;
  EXPECT_EQ(transfer_status_text(row), "alıcı diskte yeterli boş alan yok") << "the failure first";
  row.failure = FailCode::None;
  EXPECT_EQ(transfer_status_text(row),
            "alıcı diskte yer kalmadı; yer açılınca “Devam et” ile sürer");
  row.note = TransferNote::Resumed;
  EXPECT_EQ(transfer_status_text(row), "kaldığı yerden devam etti");
  row.note = TransferNote::None;
  EXPECT_EQ(transfer_status_text(row), "");

  // The last value tells received (true) from sent (false). A received file's saved name is
  // mentioned only when it differs from the offered one, as "a (2).pdf" does here.
  EXPECT_EQ(transfer_result_text(event::Done{"a.pdf", "a (2).pdf", 5, true}),
            "“a.pdf” alındı ve doğrulandı: “a (2).pdf” olarak kaydedildi.");
  EXPECT_EQ(transfer_result_text(event::Done{"a.pdf", "a.pdf", 5, true}),
            "“a.pdf” alındı ve doğrulandı.");
  // For a sent file the saved name "x" stays out of the text although it differs.
  EXPECT_EQ(transfer_result_text(event::Done{"a.pdf", "x", 5, false}),
            "“a.pdf” gönderildi ve doğrulandı.");
  EXPECT_EQ(transfer_result_text(event::Failed{"a.pdf", true, FailCode::Io}),
            "“a.pdf” aktarılamadı: disk hatası.");
  // Cancelled and usage events yield no value at all, which a caller can tell apart from an empty
  // text.
  EXPECT_FALSE(transfer_result_text(event::Cancelled{"a.pdf", true}));
  EXPECT_FALSE(transfer_result_text(event::Usage{"xfer_done", "mbps_lt1"}));

  // In another language the texts come from the area's catalogue.
  const auto before = i18n::set_ui_language(i18n::Language::English);
  EXPECT_EQ(transfer_refusal_text(FailCode::Io), "disk error");
  EXPECT_EQ(transfer_notification_title(), "ostrel · File transfer");
  (void)i18n::set_ui_language(before);
  // The title changes back with the language, so it is looked up on each call rather than kept
  // from the first one.
  EXPECT_EQ(transfer_notification_title(), "ostrel · Dosya aktarımı");
}

TEST(TransferTexts, TheGuisCopyOfATable) {
  TransferTable table;
  TransfersView v = snapshot_transfers(table, true);
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.listing_path, "");
  EXPECT_TRUE(v.listing_entries.empty());
  EXPECT_FALSE(v.listing_has_more);
  EXPECT_FALSE(v.listing_error);
  EXPECT_TRUE(v.files_only);

  transfer_table_upsert_enqueued(table, "k1", "a.txt", Direction::Outgoing, 100);
  transfer_table_mark_failed(table, "k1", false, FailCode::Denied);
  transfer_table_mark_connected(table);
  transfer_table_set_peer_permissions(table, true, false);
  // The last argument, once set, shows up in the view as listing_has_more.
  transfer_table_set_listing(table, "docs", {{"x", false, 1}}, "x");
  // The view has to be taken again, because the earlier one was made before these changes to the
  // table.
  v = snapshot_transfers(table, false);
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0].status, "dosya izni yok");
  EXPECT_EQ(v.rows[0].phase, TransferPhase::Failed);
  EXPECT_EQ(v.listing_path, "docs");
  EXPECT_TRUE(v.listing_has_more);
  EXPECT_TRUE(v.connected);
  EXPECT_TRUE(v.peer_send);
  EXPECT_FALSE(v.peer_receive);
  // A refusal also clears the "has more" mark that the "docs" listing had set, so the view never
  // pairs an error with a promise of further entries.
  transfer_table_set_listing_refused(table, "secret", FailCode::Denied);
  v = snapshot_transfers(table, false);
  EXPECT_EQ(v.listing_error, "dosya izni yok");
  EXPECT_FALSE(v.listing_has_more);
}

TEST(TransferNotices, FinishedTransfersCloseTogetherMakeOneNotice) {
  base::ManualClock clock;
  TransferNotices notices(clock);
  EXPECT_FALSE(notices.take_body());
  notices.queue("“a” alındı ve doğrulandı.");
  clock.advance(500ms);
  notices.queue("“b” alındı ve doğrulandı.");
  clock.advance(500ms);
  notices.queue("“c” alındı ve doğrulandı.");
  // Texts came at 0, 0.5 and 1 s, and the quiet time counts from the last. At 2 s only 1 s has
  // passed; at 2.5 s the needed 1.5 s is reached.
  clock.advance(1s);
  EXPECT_FALSE(notices.take_body()) << "1 s after the third";
  clock.advance(500ms);
  // The first text stands for the group and the others are only counted: 3 queued, so +2.
  EXPECT_EQ(notices.take_body(), "“a” alındı ve doğrulandı. (+2 dosya daha)");
  EXPECT_FALSE(notices.take_body()) << "taken";
  notices.queue("“d” gönderildi ve doğrulandı.");
  clock.advance(1500ms);
  EXPECT_EQ(notices.take_body(), "“d” gönderildi ve doğrulandı.");

  // Beyond 64 texts they are dropped, yet each one delays the notice.
  for (int i = 0; i < 64; ++i) {
    notices.queue("t" + std::to_string(i));
  }
  clock.advance(1s);
  notices.queue("the 65th");
  clock.advance(1s);
  // The 64th text is 2 s old by now and would be due by itself; the 65th, 1 s old, holds the
  // notice back.
  EXPECT_FALSE(notices.take_body());
  clock.advance(500ms);
  // 64 texts were kept, so 63 follow the first; the dropped one isn't counted.
  EXPECT_EQ(notices.take_body(), "t0 (+63 dosya daha)");
}

// Points HOME at a temporary folder for as long as the object lives. The environment belongs to
// the whole process, so the destructor puts back HOME and also PATH, which a test may change. Its
// body runs before the member dir is destroyed, so HOME no longer names the folder when that goes.
struct Home {
  testing::TempDir dir{"ostrel-home"};
  std::string old_home;
  std::string old_path;
  Home() {
    // The value is copied into a string because a later setenv may invalidate the pointer from
    // getenv, and a null pointer must not reach std::string.
    old_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("HOME", dir.path().c_str(), 1);
  }
  ~Home() {
    ::setenv("HOME", old_home.c_str(), 1);
    ::setenv("PATH", old_path.c_str(), 1);
  }
  fs::path share() const { return dir.path() / "ostrel Paylaşım"; }
};

TEST(ShareFolder, PathCreationAndListing) {
  Home home;
  EXPECT_EQ(*build_shared_folder_path(), home.share());
  EXPECT_TRUE(list_shared_folder().empty());
  EXPECT_TRUE(fs::is_directory(home.share())) << "made when missing";
  for (int i = 0; i < 250; ++i) {
    // Even numbers give "a1000.txt", odd ones "B1001.txt". Plain byte order would put every B
    // before every a, so the order check below can tell the two sortings apart.
    test::write_file(home.share() / ((i % 2 ? "B" : "a") + std::to_string(1000 + i) + ".txt"), "x");
  }
  test::write_file(home.share() / ".hidden", "x");
  fs::create_directories(home.share() / "folder");
  fs::create_symlink(home.share() / "a1000.txt", home.share() / "zz-link.txt");
  const auto names = list_shared_folder();
  // 250 plain files qualify, yet 200 names come back: the listing is capped.
  EXPECT_EQ(names.size(), 200u);
  for (std::size_t i = 1; i < names.size(); ++i) {
    std::string a = names[i - 1];
    std::string b = names[i];
    for (auto* s : {&a, &b}) {
      for (char& c : *s) {
        // The cast to unsigned char matters, since std::tolower is undefined for negative char
        // values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    EXPECT_LE(a, b) << "sorted without regard to case";
  }
  for (const std::string& n : names) {
    EXPECT_FALSE(n.starts_with('.'));
    EXPECT_NE(n, "folder");
    EXPECT_NE(n, "zz-link.txt");
  }
  // Turkish capitals sort with their small letters.
  fs::remove_all(home.share());
  fs::create_directories(home.share());
  for (const char* n : {"Şubat.txt", "şeker.txt", "Zeytin.txt", "armut.txt"}) {
    test::write_file(home.share() / n, "x");
  }
  // "ş" comes after "z" here, which follows code points and not the Turkish alphabet. Ignoring
  // case puts "şeker" before "Şubat", as e precedes u.
  EXPECT_EQ(list_shared_folder(),
            (std::vector<std::string>{"armut.txt", "Zeytin.txt", "şeker.txt", "Şubat.txt"}));
  // A share folder that is a link is refused.
  fs::remove_all(home.share());
  fs::create_directories(home.dir / "elsewhere");
  fs::create_directory_symlink(home.dir / "elsewhere", home.share());
  // The link leads to a real folder, so a check that follows links would accept it. Listing
  // answers with an empty result instead of an error.
  EXPECT_FALSE(ensure_share_folder());
  EXPECT_TRUE(list_shared_folder().empty());
  ::unsetenv("HOME");
  EXPECT_FALSE(build_shared_folder_path());
}

TEST(ShareFolder, OpensInTheFileManagerWithoutAShell) {
  Home home;
  // A stand-in xdg-open that writes its arguments, one per line.
  const fs::path bin = home.dir / "bin";
  fs::create_directories(bin);
  const fs::path out = home.dir / "args.txt";
  {
    // The inner scope closes the stream first: the text must be flushed, and Linux refuses to
    // execute a file still open for writing.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string()
           << "'; done\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + home.old_path).c_str(), 1);
  ASSERT_TRUE(open_shared_folder());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The opener may return before the started program has run, so the test polls for its output for
  // up to 5 s.
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The shell creates the file when it sets up the redirection, before printf writes, so existence
  // alone doesn't mean the line is there.
  std::this_thread::sleep_for(50ms);
  // The folder's name contains a space; word splitting would have produced two lines instead of
  // one.
  EXPECT_EQ(testing::read_file_text(out), home.share().string() + "\n");
  EXPECT_TRUE(fs::is_directory(home.share()));
}

TEST(TransferSweep, StartUpUpkeep) {
  testing::TempDir dir;
  const fs::path share = dir / "share";
  const fs::path transfers = dir / "transfers";
  fs::create_directories(share);
  fs::create_directories(transfers);
  base::ManualClock clock{base::WallTime(std::chrono::seconds(test::kNow))};
  // Left-over temporary files: 10 minutes old goes, 5 minutes old stays.
  test::write_file(transfers / "received.json.tmp", "x");
  test::set_age(transfers / "received.json.tmp", 600);
  test::write_file(transfers / "outgoing.json.tmp", "x");
  test::set_age(transfers / "outgoing.json.tmp", 300);
  test::write_file(transfers / "notes.txt", "x");
  // Far older than the 10-minute file, yet it stays: age alone doesn't make a file a left-over.
  test::set_age(transfers / "notes.txt", 6000);
  // An outgoing queue with one entry 7 days old: the file goes.
  send_queue::Entry old;
  // Keys need 32 digits; with a shorter one the whole document would read as empty.
  old.key = std::string(32, 'a');
  old.peer = "p";
  old.session = "s";
  old.source = send_queue::Share{"a.txt"};
  old.name = "a.txt";
  // 604800 s is 7 × 86400, and an entry of exactly that age already counts as expired.
  old.created_at = test::kNow - 604800;
  ASSERT_TRUE(send_queue::write_send_queue(transfers / "controller-outgoing.json",
                                           send_queue::Document{1, {old}}));
  // A reception whose state says done: recorded in the index, slot removed.
  {
    auto root = open_receive_root(share);
    auto slot = open_slot_folder(*root, std::string(32, '1'), true);
    State st = State::create(std::string(32, 'b'), "p", "x.txt", 1, 2, clock);
    // The fields are made to agree with a finished file of size 1: one byte verified, one block
    // hash and a hash of the whole.
    st.status = State::Status::Done;
    st.saved_as = "x.txt";
    st.verified = 1;
    st.blocks = {std::string(64, 'c')};
    st.sha256 = std::string(64, 'd');
    ASSERT_TRUE(save_state(st, *slot, false, clock));
  }
  sweep_transfer_folders(share, transfers, clock);
  EXPECT_FALSE(fs::exists(transfers / "received.json.tmp"));
  EXPECT_TRUE(fs::exists(transfers / "outgoing.json.tmp"));
  EXPECT_TRUE(fs::exists(transfers / "notes.txt"));
  EXPECT_FALSE(fs::exists(transfers / "controller-outgoing.json"));
  // With its only slot gone, the folder for incoming slots is removed as well.
  EXPECT_FALSE(fs::exists(share / std::string(kIncomingFolder)));
  // A new index object reads the file from disk, so this proves the record was stored. The lookup
  // uses the slot's name (the ones), not the state's key (the b's), along with size 1 and time 2.
  EXPECT_EQ(ReceivedIndex(transfers / "received.json", clock).find(std::string(32, '1'), 1, 2),
            "x.txt");

  // A transfers folder left empty is removed.
  fs::remove(transfers / "outgoing.json.tmp");
  fs::remove(transfers / "notes.txt");
  fs::remove(transfers / "received.json");
  // The sweep kept these three files, so they are deleted by hand first; the folder goes only once
  // nothing is left in it.
  sweep_transfer_folders(share, transfers, clock);
  EXPECT_FALSE(fs::exists(transfers));
}

}  // namespace
}  // namespace ostrel::file_transfer
