// The agent's notices and status texts: each operation's text and the
// fields it changes, the journal entries they write and the texts' catalogue.
#include <gtest/gtest.h>

#include <atomic>

#include "core/app_shared.hpp"
#include "core/notice_texts.hpp"
#include "errors/error_forms.hpp"
#include "journal/journal.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

namespace n = notice;

// Runs the notice and status operations of one AppShared and compares what a snapshot of its state
// shows afterwards. Session tests call begin(), then set_host_status(), then host_session_ended();
// the verified flag set on the way decides whether the end reaches the journal. The fixture
// replaces the server clock, so server_now_ determines start times and durations. The journal is
// shared by the whole process and is therefore read from a remembered position. The final tests
// check translation and that the listed notices are in the catalogue.
class NoticesTest : public ::testing::Test {
 protected:
  NoticesTest() : app_((dir_ / "client").string()) {
    app_.set_repaint_hook([this] { ++repaints_; });
    local_stores::set_server_clock([this] { return server_now_; });
  }
  // The clock callback holds this fixture's address, so it must be removed before the fixture is
  // gone.
  ~NoticesTest() override { local_stores::set_server_clock({}); }

  // Takes a new snapshot at each call. A test that needs several fields from the same moment keeps
  // one in a local variable.
  AppState st() const { return snapshot_app_state(app_); }
  // The session id is fixed at "s-1" and the granted codes at 0, 1 and 4; the view-only test
  // relies on both.
  void begin(std::string peer_id = "ctl-1", std::string peer_name = "Ayşe") {
    app_.begin_host_session(HostSessionView{"s-1",
                                            std::move(peer_id),
                                            std::move(peer_name),
                                            {5},
                                            {0, 1, 4},
                                            std::nullopt,
                                            std::nullopt});
  }
  // Returns the entries written since the previous call and moves the mark, so a call whose result
  // is ignored discards what came before. It needs a journal that never gets shorter than
  // journal_seen_, or the start iterator would lie past the end.
  std::vector<JournalEntry> new_journal_entries() {
    auto all = journal_entries();
    std::vector<JournalEntry> out(all.begin() + static_cast<std::ptrdiff_t>(journal_seen_),
                                  all.end());
    journal_seen_ = all.size();
    return out;
  }

  // Must stay above app_, whose constructor argument is made from this path.
  testing::TempDir dir_{"ostrel-notices"};
  AppShared app_;
  int repaints_ = 0;
  // The time the replaced server clock reports. A test changes it to let time pass between two
  // calls.
  std::optional<std::uint64_t> server_now_ = 1000;
  // Starts at the present journal size, so entries left by earlier tests in the process don't
  // count as new.
  std::size_t journal_seen_ = journal_entries().size();
};

TEST_F(NoticesTest, UpdateTexts) {
  app_.show_update_checking();
  EXPECT_EQ(st().update_notice, n::kUpdateChecking);
  EXPECT_TRUE(st().update_checking);
  app_.show_update_current();
  EXPECT_EQ(st().update_notice, n::kUpdateCurrent);
  EXPECT_FALSE(st().update_checking);
  app_.show_update_ready();
  EXPECT_EQ(st().update_notice, n::kUpdateReady);
  EXPECT_TRUE(st().update_ready);
  // A technical detail is dropped, a user sentence joined.
  app_.show_update_checking();
  app_.show_update_failure(AnyError(TextError{"sha256 mismatch"}));
  EXPECT_EQ(st().update_notice, "Güncelleme tamamlanamadı");
  EXPECT_FALSE(st().update_checking);
  // The failed attempt does not take back the update that was already ready; only the start error
  // further down resets this flag.
  EXPECT_TRUE(st().update_ready);
  app_.show_update_failure(AnyError(device_client::ApiError::transport()));
  EXPECT_EQ(st().update_notice, "Güncelleme tamamlanamadı");
  // An Explained error carries a sentence meant for the user, so it is added after the colon
  // instead of being dropped.
  app_.show_update_start_error(AnyError(Explained{kServerUnreachableSentence, "x"}));
  EXPECT_EQ(st().update_notice,
            "Güncelleme başlatılamadı: " + std::string(kServerUnreachableSentence));
  EXPECT_FALSE(st().update_ready);
  app_.show_update_checking();
  app_.show_update_not_started();
  EXPECT_EQ(st().update_notice, "Güncelleme başlatılamadı.");
  EXPECT_FALSE(st().update_checking);
  app_.set_update_notice("x");
  EXPECT_EQ(st().update_notice, "x");
  // Ten update operations ran above, and each requested exactly one repaint.
  EXPECT_EQ(repaints_, 10);
}

TEST_F(NoticesTest, DeviceNoticesAndStatus) {
  app_.begin_enrollment();
  app_.show_device_stopped();
  EXPECT_EQ(st().agent_notice, n::kDeviceStopped);
  EXPECT_EQ(st().device_status, (DeviceStatus{DeviceStatus::Kind::Problem, "Durduruldu"}));
  EXPECT_FALSE(st().enrolling);
  // Enrolment is started again before each notice, so the check after it shows whether that notice
  // ended it.
  app_.begin_enrollment();
  app_.show_device_failure("Cihaz anahtarı okunamadı.");
  EXPECT_EQ(st().agent_notice, "Cihaz anahtarı okunamadı.");
  // The status still reads stopped although the notice now carries the caller's own text.
  EXPECT_EQ(st().device_status.problem, "Durduruldu");
  EXPECT_FALSE(st().enrolling);
  app_.begin_enrollment();
  app_.show_server_unreachable();
  EXPECT_EQ(st().agent_notice, n::kServerUnreachable);
  EXPECT_EQ(st().device_status.problem, "Sunucuya ulaşılamıyor");
  EXPECT_TRUE(st().enrolling);  // this one does not end the enrolment
  // The next successful poll clears that notice, and only that one.
  app_.set_pending_requests({{"s-1", "ctl-1", "A", {0}, 2000}});
  EXPECT_FALSE(st().agent_notice);
  EXPECT_EQ(st().device_status.kind, DeviceStatus::Kind::Online);
  app_.show_restart_failed();
  // An empty list is a successful poll too, yet the restart notice stays, since a poll clears only
  // the unreachable one.
  app_.set_pending_requests({});
  EXPECT_EQ(st().agent_notice, n::kRestartFailed);
  app_.clear_device_status();
  EXPECT_FALSE(st().agent_notice);
  EXPECT_EQ(st().device_status.kind, DeviceStatus::Kind::Connecting);
}

TEST_F(NoticesTest, ARemovedDeviceKeepsTellingItsGuestUserWhy) {
  // These calls fill the fields that the removal has to empty; without them the checks below would
  // pass on the initial values.
  app_.set_pending_requests({{"s-1", "ctl-1", "A", {0}, 2000}});
  app_.set_connection_code("123456789", 5000, std::nullopt);
  app_.set_device_identity("org-1", "dev-1");
  app_.begin_enrollment();
  app_.show_device_removed();
  auto s = st();
  EXPECT_EQ(s.agent_notice, n::kDeviceRemoved);
  EXPECT_FALSE(s.identity);
  EXPECT_TRUE(s.pending_requests.empty());
  EXPECT_EQ(s.connection_code, "");
  EXPECT_EQ(s.code_expires_at, 0u);
  EXPECT_EQ(s.device_status.kind, DeviceStatus::Kind::Connecting);
  EXPECT_FALSE(s.enrolling);
  // Taking on a guest identity keeps the removal notice, so the user can still read why the device
  // changed. An identity in org-1 clears it.
  app_.set_device_identity("desktop_guests", "dev-2");
  EXPECT_EQ(st().agent_notice, n::kDeviceRemoved);
  // DeviceIdentity takes the device id first, while set_device_identity takes the organization
  // first. Both are strings, so swapping them would still compile.
  EXPECT_EQ(st().identity, (DeviceIdentity{"dev-2", "desktop_guests"}));
  app_.set_device_identity("org-1", "dev-1");
  EXPECT_FALSE(st().agent_notice);
  app_.show_file_request_refused();
  // The exception covers the removal notice alone: any other notice, like this refused file
  // request, is cleared by a guest identity as well.
  app_.set_device_identity("desktop_guests", "dev-2");
  EXPECT_FALSE(st().agent_notice);
}

TEST_F(NoticesTest, TheServiceNoticeIsClearedOnlyWhenItIsAServiceText) {
  app_.show_server_unreachable();
  // nullopt means that there is no service notice now. The unreachable text is not one of the
  // service texts, so it is left alone.
  app_.set_service_notice(std::nullopt);
  EXPECT_EQ(st().agent_notice, n::kServerUnreachable);
  app_.set_service_notice(std::string(n::kServiceApprovalTimedOut));
  EXPECT_EQ(st().agent_notice, n::kServiceApprovalTimedOut);
  app_.set_service_notice(std::nullopt);
  EXPECT_FALSE(st().agent_notice);
  // The remaining service texts, each set and then cleared. A text the clearing step did not
  // recognize would stay on screen and fail here by name.
  for (const auto text : {n::kServiceInstallDeclined, n::kServiceRemovalDeclined,
                          n::kServiceInstallFailed, n::kServiceRemovalFailed}) {
    app_.set_service_notice(std::string(text));
    app_.set_service_notice(std::nullopt);
    EXPECT_FALSE(st().agent_notice) << text;
  }
}

TEST_F(NoticesTest, TheConnectionCodeClearsItsOwnProblemNotice) {
  app_.set_agent_notice("Bağlantı kodu alınamadı.");
  // The third argument names the problem this code resolves. It differs from the notice shown, so
  // the notice stays even though the code is stored.
  app_.set_connection_code("111222333", 60, std::string_view("başka bir metin"));
  EXPECT_EQ(st().agent_notice, "Bağlantı kodu alınamadı.");
  app_.set_connection_code("111222333", 60, std::string_view("Bağlantı kodu alınamadı."));
  EXPECT_FALSE(st().agent_notice);
  EXPECT_EQ(st().connection_code, "111222333");
}

TEST_F(NoticesTest, DeclineResults) {
  // s-1 is listed twice on purpose: declining it drops both entries but writes a single journal
  // entry.
  app_.set_pending_requests({{"s-1", "guest_desktop", "", {0}, 2000},
                             {"s-2", "ctl-2", "B", {0}, 2000},
                             {"s-1", "guest_desktop", "", {0}, 2000}});
  app_.set_decline_result(false, "s-1");
  ASSERT_EQ(st().pending_requests.size(), 1u);
  EXPECT_FALSE(st().agent_notice);
  auto written = new_journal_entries();
  ASSERT_EQ(written.size(), 1u);
  // The peer id guest_desktop is journaled as a guest supporter and not as a named peer.
  EXPECT_EQ(written[0].event, JournalEvent(JournalRefused{GuestSupporter{}}));
  app_.set_decline_result(false, "s-9");  // not listed: no entry
  EXPECT_TRUE(new_journal_entries().empty());
  // With true the request also leaves the list, but the user is told that it is no longer valid
  // and the journal records no refusal.
  app_.set_decline_result(true, "s-2");
  EXPECT_TRUE(st().pending_requests.empty());
  EXPECT_EQ(st().agent_notice, n::kNoLongerValid);
  EXPECT_TRUE(new_journal_entries().empty());
}

TEST_F(NoticesTest, HostStatusLineByEventAndOneJournalEntryPerSession) {
  std::atomic<bool> verified{false};
  // Without a session on display the event is ignored as a whole, and the flag stays false too.
  app_.set_host_status(SessionAuthorized{}, verified);  // no session shown: nothing
  EXPECT_FALSE(verified);
  // An old notice that begin() has to clear, as checked at the end of this block.
  app_.set_agent_notice("eski");
  begin();
  auto s = st();
  ASSERT_TRUE(s.host_session);
  EXPECT_EQ(s.host_session->status_line, n::kAuthorizing);
  EXPECT_TRUE(s.host_session->paused.empty());
  EXPECT_EQ(s.host_session->started_at, 1000u);
  EXPECT_FALSE(s.agent_notice);

  auto line = [&] { return st().host_session->status_line; };
  // The event's values choose the line: {0, false, false} gives the local text, {nullopt, true,
  // false} connecting, {nullopt, false, true} link lost and {3, true, false} capturing. The first
  // one applied to a shown session also sets verified.
  app_.set_host_status(SessionAuthorized{0, false, false}, verified);
  EXPECT_EQ(line(), n::kAuthorizedLocal);
  EXPECT_TRUE(verified);
  app_.set_host_status(SessionLinkLost{}, verified);
  EXPECT_EQ(line(), n::kLinkLost);
  app_.set_host_status(SessionAuthorized{std::nullopt, true, false}, verified);
  EXPECT_EQ(line(), n::kAuthorizedConnecting);
  app_.set_host_status(SessionAuthorized{std::nullopt, false, true}, verified);
  EXPECT_EQ(line(), n::kLinkLost);
  app_.set_host_status(SessionReconnected{}, verified);
  EXPECT_EQ(line(), n::kReconnected);
  // Stores the 7 in the session but leaves the status line as it was.
  app_.set_host_status(SessionCaptureStarted{7}, verified);
  EXPECT_EQ(line(), n::kReconnected);
  EXPECT_EQ(st().host_session->capture, 7u);
  app_.set_host_status(SessionAuthorized{3, true, false}, verified);
  EXPECT_EQ(line(), n::kAuthorizedCapturing);
  app_.set_host_status(SessionAnswerPublished{}, verified);
  EXPECT_EQ(line(), n::kAnswerPublished);
  app_.set_host_status(SessionViewOnlyHint{}, verified);
  EXPECT_EQ(line(), n::kViewOnlyHint);
  app_.show_auto_approved();
  EXPECT_EQ(line(), n::kAutoApproved);

  const auto written = new_journal_entries();
  // Four authorized events reached the running session, but only the first writes a connected
  // entry, since verified is already true for the others.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].event, JournalEvent(JournalConnected{NamedPeer{"ctl-1"}, false}));
}

TEST_F(NoticesTest, AnEndedSessionGoesIntoTheHistoryWithItsStopText) {
  auto& usage = recording_usage_sink();
  // The sink is shared, so it is emptied here and again at the end to keep events from mixing
  // between tests.
  usage.clear();
  usage.start();
  std::atomic<bool> verified{false};
  begin("guest_desktop", "");
  app_.set_host_status(SessionAuthorized{1, false, false}, verified);
  // Drops the connected entry, so the next read returns only what the end of the session writes.
  new_journal_entries();
  // The session began at 1000, so ending at 1090 gives the 90 in the journal entry below.
  server_now_ = 1090;
  // The technical reason is replaced by a sentence for the user, which appears both in the history
  // and as the notice. Since verified is true by now, the end is journaled.
  app_.host_session_ended(std::string("WebRTC transport stopped: Liveness"), verified);
  auto s = st();
  EXPECT_FALSE(s.host_session);
  ASSERT_EQ(s.session_history.size(), 1u);
  EXPECT_EQ(s.session_history[0].stop_text,
            "Bağlantı koptu: karşı taraftan bir süredir yanıt gelmiyor.");
  EXPECT_EQ(s.agent_notice, s.session_history[0].stop_text);
  auto written = new_journal_entries();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].event, JournalEvent(JournalSessionEnded{GuestSupporter{}, 90}));
  ASSERT_FALSE(usage.events().empty());
  EXPECT_EQ(usage.events().back().event, "host_ended");

  // Without a reason: "Sona erdi", no notice, no event; the history keeps 32, newest first.
  app_.set_agent_notice("kalır");
  const auto events = usage.events().size();
  // Forty sessions exceed the limit of 32: ctl-39 down to ctl-8 remain, and the guest session from
  // above drops out. The clock stays at 1090, so each one lasts 0.
  for (int i = 0; i < 40; ++i) {
    begin("ctl-" + std::to_string(i));
    app_.host_session_ended(std::nullopt, false);
  }
  s = st();
  ASSERT_EQ(s.session_history.size(), kSessionHistoryLimit);
  EXPECT_EQ(s.session_history[0], (SessionHistoryEntry{"ctl-39", 0, "Sona erdi"}));
  EXPECT_FALSE(s.agent_notice);  // begin_host_session cleared it; no reason set none
  EXPECT_EQ(usage.events().size(), events);
  EXPECT_TRUE(new_journal_entries().empty());  // the lease was never verified

  // A reason without a running session: the notice and the event, no history entry.
  app_.host_session_ended(std::string("server rejected request (HTTP 403)"), false);
  EXPECT_EQ(st().agent_notice, "Oturum izni sona erdi veya iptal edildi.");
  EXPECT_EQ(st().session_history.size(), kSessionHistoryLimit);
  EXPECT_EQ(st().session_history[0].peer_id, "ctl-39");
  EXPECT_EQ(usage.events().size(), events + 1);
  usage.clear();
}

TEST_F(NoticesTest, ViewOnlyRemovesControlInputOfThatSession) {
  begin();
  // An id other than the running session's changes neither the granted codes nor the notice, so a
  // late call can't restrict the wrong session.
  app_.set_view_only("s-other");
  EXPECT_EQ(st().host_session->granted, (std::vector<std::uint8_t>{0, 1, 4}));
  EXPECT_FALSE(st().agent_notice);
  // Code 1, control_input, is taken out of {0, 1, 4}; the other codes keep their order.
  app_.set_view_only("s-1");
  EXPECT_EQ(st().host_session->granted, (std::vector<std::uint8_t>{0, 4}));
  EXPECT_EQ(st().agent_notice, n::kViewOnly);
}

TEST_F(NoticesTest, EnrolmentNotice) {
  app_.begin_enrollment();
  EXPECT_TRUE(st().enrolling);
  // An error leaves enrolment running, whereas the plain notice set further down ends it.
  app_.set_enrollment_error("Davet kodu geçersiz.");
  EXPECT_EQ(st().enrollment_notice, "Davet kodu geçersiz.");
  EXPECT_TRUE(st().enrolling);
  app_.clear_enrollment_error();
  EXPECT_FALSE(st().enrollment_notice);
  app_.set_enrollment_notice("Bağlandı.");
  EXPECT_FALSE(st().enrolling);
  // Clears the old notice and starts enrolling again in one call.
  app_.restart_enrollment();
  EXPECT_FALSE(st().enrollment_notice);
  EXPECT_TRUE(st().enrolling);
  app_.end_enrollment();
  EXPECT_FALSE(st().enrolling);
  app_.begin_enrollment();
  // A general agent notice ends enrolment as well, unlike the unreachable notice in the device
  // test.
  app_.set_agent_notice("x");
  EXPECT_FALSE(st().enrolling);
}

TEST_F(NoticesTest, PrintOfferResultTranslatedWithTheFileName) {
  app_.set_print_offer_result(true, "rapor.pdf");
  EXPECT_EQ(st().print_status,
            "“rapor.pdf” destekçinin yazıcısına gönderildi; onu onaylaması bekleniyor.");
  // The language is a process-wide setting. The old value is kept and put back below, so the last
  // check and later tests run in it; EXPECT does not leave the test early and skip that.
  const auto previous = i18n::set_ui_language(i18n::Language::English);
  app_.set_print_offer_result(true, "rapor.pdf");
  EXPECT_EQ(st().print_status,
            "“rapor.pdf” was sent to the supporter's printer; waiting for them to approve it.");
  i18n::set_ui_language(previous);
  // The failure text is fixed and does not contain the file name.
  app_.set_print_offer_result(false, "rapor.pdf");
  EXPECT_EQ(st().print_status, n::kPrintOfferFailed);
}

TEST_F(NoticesTest, EveryTextIsInTheCatalogue) {
  // The list is written by hand, so a new notice is checked only once it is added here.
  for (const auto text : {n::kUpdateChecking,
                          n::kUpdateCurrent,
                          n::kUpdateReady,
                          n::kUpdateFailed,
                          n::kUpdateStartFailed,
                          n::kUpdateNotStarted,
                          n::kDeviceStopped,
                          n::kServerUnreachable,
                          n::kDeviceRemoved,
                          n::kFileRequestRefused,
                          n::kHostDeviceMismatch,
                          n::kRestartFailed,
                          n::kLocalOnlyPermission,
                          n::kViewOnly,
                          n::kNoLongerValid,
                          n::kServiceInstallDeclined,
                          n::kServiceRemovalDeclined,
                          n::kServiceApprovalTimedOut,
                          n::kServiceInstallFailed,
                          n::kServiceRemovalFailed,
                          n::kStatusStopped,
                          n::kStatusUnreachable,
                          n::kAuthorizing,
                          n::kAuthorizedCapturing,
                          n::kAuthorizedConnecting,
                          n::kAuthorizedLocal,
                          n::kLinkLost,
                          n::kReconnected,
                          n::kAnswerPublished,
                          n::kViewOnlyHint,
                          n::kAutoApproved,
                          n::kSessionEnded,
                          n::kPrintOfferSent,
                          n::kPrintOfferFailed,
                          n::kPrintOpenedInstead}) {
    EXPECT_TRUE(is_catalogue_text(text)) << text;
  }
  // This platform's texts name its own settings and keys.
  EXPECT_NE(n::kViewOnlyHint.find("XTEST"), std::string_view::npos);
  EXPECT_NE(n::kPrintOpenedInstead.find("(Ctrl+P)."), std::string_view::npos);
  // The notice text is itself the lookup key, so rewording the constant without changing the
  // catalogue would lose this translation.
  EXPECT_EQ(i18n::lookup_translation(i18n::Language::German, n::kViewOnlyHint),
            "Nur Ansicht: Auf diesem Desktop ist keine Fernsteuerung möglich (dem X-Server fehlt "
            "die XTEST-Erweiterung).");
}

}  // namespace
}  // namespace ostrel::agent
