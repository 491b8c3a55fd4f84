#include "viewer/power_print_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

class PowerPrint : public ::testing::Test {
 protected:
  // The session may read the host's files (its offers are fetched).
  PowerPrint() { state_.set_read_granted(true); }
  // A session in which restarts may be requested.
  void open_session() {
    state_.set_restart_granted(true);
    state_.on_session_start(true, true, false);
  }
  base::ManualClock clock_;
  PowerPrintState state_{clock_};
};

TEST_F(PowerPrint, ARequestNeedsPowerControlAndTheRight) {
  struct Case {
    bool granted, host_power, control;
    bool allowed;
  };
  for (const Case c : {Case{true, true, true, true}, Case{false, true, true, false},
                       Case{true, false, true, false}, Case{true, true, false, false}}) {
    PowerPrintState s(clock_);
    s.set_restart_granted(c.granted);
    s.on_session_start(c.host_power, c.control, false);
    EXPECT_EQ(s.power_available(), c.allowed);
    EXPECT_EQ(s.begin_power_request(0).has_value(), c.allowed);
  }
}

// The power state's text answers a restart the supporter asked for: at a
// session's start it shows nothing, also where the host cannot restart at
// all (its answer left the power feature out) or the restart right was
// asked for and not granted.
TEST_F(PowerPrint, NoPowerTextBeforeTheSupporterAsksForARestart) {
  struct Case {
    const char* what;
    bool granted, host_power, control, mac;
  };
  const Case cases[] = {
      {"no privileged host", false, false, true, false},
      {"switched off by the person", false, true, true, false},
      {"granted", true, true, true, false},
      {"view only", false, false, false, false},
      {"a Mac", false, false, true, true},
  };
  for (const Case& c : cases) {
    PowerPrintState s(clock_);
    s.set_restart_granted(c.granted);
    s.on_session_start(c.host_power, c.control, c.mac);
    EXPECT_EQ(s.snapshot().power_state, 0) << c.what;
    clock_.advance(3s);
    EXPECT_EQ(s.snapshot().power_state, 0) << c.what << ", 3 s in";
    // A host that cannot restart answers a request with the unavailable
    // code: then its text shows.
    EXPECT_TRUE(s.apply_power_reply(7)) << c.what;
    EXPECT_EQ(s.snapshot().power_state, 6) << c.what;
  }
}

TEST_F(PowerPrint, ASecondRequestWaitsNinetySecondsUnlessAReplyMovedOn) {
  open_session();
  ASSERT_EQ(state_.begin_power_request(1), std::optional(input_protocol::PowerRequest{1}));
  EXPECT_EQ(state_.snapshot().power_state, 1);
  clock_.advance(30s);
  EXPECT_FALSE(state_.begin_power_request(1));
  clock_.advance(60s);
  EXPECT_TRUE(state_.begin_power_request(0));
  // The host asks its user: another 90 s from that reply.
  ASSERT_TRUE(state_.apply_power_reply(3));
  EXPECT_EQ(state_.snapshot().power_state, 2);
  clock_.advance(89s);
  EXPECT_FALSE(state_.begin_power_request(0));
  clock_.advance(1s);
  EXPECT_TRUE(state_.begin_power_request(0));
  // Declined: at once.
  ASSERT_TRUE(state_.apply_power_reply(6));
  EXPECT_EQ(state_.snapshot().power_state, 5);
  EXPECT_TRUE(state_.begin_power_request(0));
  // Unavailable: at once too.
  ASSERT_TRUE(state_.apply_power_reply(7));
  EXPECT_EQ(state_.snapshot().power_state, 6);
  EXPECT_TRUE(state_.begin_power_request(2));
}

TEST_F(PowerPrint, TheRepliesTable) {
  struct Case {
    std::uint8_t code;
    std::uint8_t state;
    bool plain;
    PowerReconnectKind reconnect;
    bool signed_out;
  };
  const std::vector<Case> cases = {
      {3, 2, false, PowerReconnectKind::None, false},
      {4, 3, true, PowerReconnectKind::Plain, false},
      {5, 3, false, PowerReconnectKind::AskAgain, false},
      {6, 5, false, PowerReconnectKind::None, false},
      {7, 6, false, PowerReconnectKind::None, false},
      {8, 4, true, PowerReconnectKind::Plain, true},
      {9, 4, false, PowerReconnectKind::AskAgain, true},
  };
  for (const Case& c : cases) {
    PowerPrintState s(clock_);
    s.set_restart_granted(true);
    s.on_session_start(true, true, false);
    ASSERT_TRUE(s.apply_power_reply(c.code)) << int(c.code);
    const auto snap = s.snapshot();
    EXPECT_EQ(snap.power_state, c.state) << int(c.code);
    EXPECT_EQ(snap.reply_plain, c.plain) << int(c.code);
    EXPECT_EQ(s.power_reconnect_kind(), c.reconnect) << int(c.code);
    EXPECT_EQ(s.signed_out_pending(), c.signed_out) << int(c.code);
    EXPECT_EQ(s.power_action_time().has_value(), c.reconnect != PowerReconnectKind::None);
    // While a restart or sign-out is under way, no request goes out.
    EXPECT_EQ(s.begin_power_request(0).has_value(),
              c.reconnect == PowerReconnectKind::None && c.code != 3)
        << int(c.code);
  }
  // Codes outside 3..9 are no power replies and change nothing.
  for (const std::uint8_t code : {0, 1, 2, 10, 11, 255}) {
    PowerPrintState s(clock_);
    EXPECT_FALSE(s.apply_power_reply(code));
    EXPECT_EQ(s.snapshot().power_state, 0);
    EXPECT_EQ(s.power_reconnect_kind(), PowerReconnectKind::None);
  }
}

TEST_F(PowerPrint, TheActionKeepsItsStartUnlessItsKindChanges) {
  open_session();
  ASSERT_TRUE(state_.apply_power_reply(4));
  const auto first = state_.power_action_time();
  clock_.advance(20s);
  ASSERT_TRUE(state_.apply_power_reply(4));
  EXPECT_EQ(state_.power_action_time(), first);
  EXPECT_FALSE(state_.signed_out_pending());
  clock_.advance(5s);
  ASSERT_TRUE(state_.apply_power_reply(8));
  EXPECT_EQ(state_.power_action_time(), *first + 25s);
  EXPECT_TRUE(state_.signed_out_pending());
  // The next session start ends it.
  state_.on_session_start(true, true, false);
  EXPECT_EQ(state_.snapshot().power_state, 0);
  EXPECT_EQ(state_.power_reconnect_kind(), PowerReconnectKind::None);
  EXPECT_FALSE(state_.power_action_time());
  // reset_power_state returns to idle in any case.
  ASSERT_TRUE(state_.apply_power_reply(6));
  state_.reset_power_state();
  EXPECT_EQ(state_.snapshot().power_state, 0);
}

TEST_F(PowerPrint, TheSnapshotCountsTheSecondsInTheState) {
  open_session();
  EXPECT_EQ(state_.snapshot().seconds_in_state, 0.0F);
  ASSERT_TRUE(state_.begin_power_request(0));
  clock_.advance(2500ms);
  EXPECT_FLOAT_EQ(state_.snapshot().seconds_in_state, 2.5F);
  state_.on_session_start(true, true, true);
  EXPECT_TRUE(state_.snapshot().mac_host);
}

TEST_F(PowerPrint, AnOfferIsKeptUntilAnsweredAndANewerOneReplacesIt) {
  state_.store_print_offer("a.pdf");
  state_.store_print_offer("b.pdf");
  EXPECT_EQ(state_.snapshot().pending_offer, std::optional<std::string>("b.pdf"));
  // Declined: nothing fetched, nothing else changes.
  EXPECT_EQ(state_.answer_print_offer(false), std::nullopt);
  EXPECT_EQ(state_.snapshot().pending_offer, std::nullopt);
  EXPECT_EQ(state_.snapshot().status_text, std::nullopt);
  // Nothing pending: none.
  EXPECT_EQ(state_.answer_print_offer(true), std::nullopt);
  // Accepted: fetched, "alınıyor…".
  state_.store_print_offer("Fatura.PDF");
  EXPECT_EQ(state_.answer_print_offer(true), std::optional<std::string>("Fatura.PDF"));
  EXPECT_EQ(state_.snapshot().status_text, std::optional<std::string>("“Fatura.PDF” alınıyor…"));
  // While it is fetched, new offers are dropped.
  state_.store_print_offer("c.pdf");
  EXPECT_EQ(state_.snapshot().pending_offer, std::nullopt);
  // A direct print waits too.
  EXPECT_FALSE(state_.begin_print_receive("d.pdf"));
}

TEST_F(PowerPrint, AnAcceptedOfferOfAnUnprintableTypeFetchesNothing) {
  state_.store_print_offer("Rapor.docx");
  EXPECT_EQ(state_.answer_print_offer(true), std::nullopt);
  EXPECT_EQ(
      state_.snapshot().status_text,
      std::optional<std::string>("Bu dosya türü yazdırılamaz (yalnızca PDF, resim ve metin)."));
  // Nothing is being fetched: the next offer is kept.
  state_.store_print_offer("x.png");
  EXPECT_EQ(state_.snapshot().pending_offer, std::optional<std::string>("x.png"));
}

TEST_F(PowerPrint, ADirectPrintOfAnUnprintableTypeSaysSoAndFetchesNothing) {
  const std::optional<std::string> not_printable(
      "Bu dosya türü yazdırılamaz (yalnızca PDF, resim ve metin).");
  for (const char* name : {"Rapor.docx", "archive.tar.gz", ".pdf", "notes.", "pdf"}) {
    PowerPrintState s(clock_);
    s.set_read_granted(true);
    s.set_print_status("önceki");
    clock_.advance(11s);
    EXPECT_FALSE(s.begin_print_receive(name)) << name;
    EXPECT_EQ(s.snapshot().status_text, not_printable) << name;
    clock_.advance(9s);
    EXPECT_EQ(s.snapshot().status_text, not_printable) << name;
    // Nothing is being fetched: an offer is kept and a printable file goes.
    s.store_print_offer("x.png");
    EXPECT_EQ(s.snapshot().pending_offer, std::optional<std::string>("x.png")) << name;
    EXPECT_TRUE(s.begin_print_receive("Fatura.PDF")) << name;
    EXPECT_EQ(s.snapshot().status_text, std::optional<std::string>("“Fatura.PDF” alınıyor…"))
        << name;
  }
  // While another file is being fetched, the refusal leaves its line alone.
  ASSERT_TRUE(state_.begin_print_receive("scan.tiff"));
  EXPECT_FALSE(state_.begin_print_receive("x.docx"));
  EXPECT_EQ(state_.snapshot().status_text, std::optional<std::string>("“scan.tiff” alınıyor…"));
}

TEST_F(PowerPrint, WithoutTheRightToReadFilesNothingIsFetchedToPrint) {
  PowerPrintState s(clock_);
  s.store_print_offer("Fatura.pdf");
  EXPECT_EQ(s.answer_print_offer(true), std::nullopt);
  const std::optional<std::string> no_right(
      "Bu oturumda dosya izni yok. Karşı taraf bağlantıyı onaylarken dosya iznini de vermeli.");
  EXPECT_EQ(s.snapshot().pending_offer, std::nullopt);
  EXPECT_EQ(s.snapshot().status_text, no_right);
  // A print from the host's folder is refused the same way, and nothing is
  // being fetched afterwards: with the right the next one goes.
  clock_.advance(11s);
  EXPECT_FALSE(s.begin_print_receive("scan.png"));
  EXPECT_EQ(s.snapshot().status_text, no_right);
  s.set_read_granted(true);
  EXPECT_TRUE(s.begin_print_receive("scan.png"));
}

TEST_F(PowerPrint, OnlyTheFileFetchedToPrintIsPrinted) {
  ASSERT_TRUE(state_.begin_print_receive("scan.tiff"));
  EXPECT_FALSE(state_.begin_print_receive("other.txt"));
  EXPECT_FALSE(state_.begin_print_receive("x.docx"));
  // A plain copy of another file ends: no change, nothing printed.
  EXPECT_EQ(state_.finish_print_receive("notes.txt", true), std::nullopt);
  EXPECT_EQ(state_.finish_print_receive("scan.tiff", true),
            std::optional<std::string>("scan.tiff"));
  // Done: the next is allowed; a failed fetch says so.
  ASSERT_TRUE(state_.begin_print_receive("a.txt"));
  EXPECT_EQ(state_.finish_print_receive("a.txt", false), std::nullopt);
  EXPECT_EQ(state_.snapshot().status_text,
            std::optional<std::string>("“a.txt” alınamadı; yazdırılmadı."));
  EXPECT_EQ(state_.finish_print_receive("a.txt", true), std::nullopt);
  // A fetch that never started.
  ASSERT_TRUE(state_.begin_print_receive("b.txt"));
  state_.fail_print_receive();
  EXPECT_EQ(state_.snapshot().status_text,
            std::optional<std::string>("Dosya alınamadı; yazdırılmadı."));
  EXPECT_EQ(state_.finish_print_receive("b.txt", true), std::nullopt);
  // With nothing being fetched, fail changes nothing.
  state_.set_print_status("x");
  state_.fail_print_receive();
  EXPECT_EQ(state_.snapshot().status_text, std::optional<std::string>("x"));
}

TEST_F(PowerPrint, TheStatusLineIsShownForTenSeconds) {
  state_.set_print_status("“a.pdf” yazıcıya gönderildi.");
  clock_.advance(9900ms);
  EXPECT_EQ(state_.snapshot().status_text,
            std::optional<std::string>("“a.pdf” yazıcıya gönderildi."));
  clock_.advance(100ms);
  EXPECT_EQ(state_.snapshot().status_text, std::nullopt);
}

TEST_F(PowerPrint, SessionStartAndEndDropTheOfferButKeepTheFetch) {
  open_session();
  state_.store_print_offer("a.pdf");
  state_.on_session_end();
  EXPECT_FALSE(state_.power_available());
  EXPECT_EQ(state_.snapshot().pending_offer, std::nullopt);
  state_.store_print_offer("b.pdf");
  ASSERT_TRUE(state_.begin_print_receive("c.pdf"));
  state_.on_session_start(true, true, false);
  EXPECT_EQ(state_.snapshot().pending_offer, std::nullopt);
  EXPECT_EQ(state_.finish_print_receive("c.pdf", true), std::optional<std::string>("c.pdf"));
}

}  // namespace
}  // namespace ostrel::agent
