// The host's pages' rules as tables: the rights groups of a request for
// every subset of the nine codes, acceptance, the two-click confirmation on
// an injected clock, the session banner, the unattended grant columns and
// switches, and the readiness counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/pages/host/banner_rules.hpp"
#include "ostrel/client_ui/pages/host/grant_rules.hpp"
#include "ostrel/client_ui/pages/host/readiness_rules.hpp"
#include "ostrel/client_ui/pages/host/request_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {
namespace {

using Codes = std::vector<std::uint8_t>;

// Switches the interface language for one scope. The destructor goes back to Turkish, a fixed
// choice and not whatever language was set before, so a nested guard would leave the outer scope
// in Turkish. It runs on an early return from a failed ASSERT as well. Copying is deleted because
// a copy's destructor would reset the language while the original is still in scope.
struct LanguageGuard {
  explicit LanguageGuard(i18n::Language lang) { i18n::set_ui_language(lang); }
  ~LanguageGuard() { i18n::set_ui_language(i18n::Language::Turkish); }
  LanguageGuard(const LanguageGuard&) = delete;
  LanguageGuard& operator=(const LanguageGuard&) = delete;
};

// Turns a bit mask into a code list, bit c standing for code c: 0x103 gives {0, 1, 8}. The codes
// come out in ascending order, which the subset test relies on when it compares them with a sorted
// list.
Codes codes_of_mask(unsigned mask) {
  Codes out;
  for (std::uint8_t c = 0; c < 9; ++c)
    if ((mask & (1u << c)) != 0)
      out.push_back(c);
  return out;
}

// Every right asked for has a row: for each of the 512 subsets the shown
// rows cover exactly the subset, in the table's order, each row a part of
// its table row; restart_device has its own row.
TEST(HostRequestRules, RightsGroupsCoverEverySubsetOfTheNineCodes) {
  const auto table = request_right_groups();
  ASSERT_EQ(table.size(), 7u);
  for (unsigned mask = 0; mask < 512; ++mask) {
    const Codes asked = codes_of_mask(mask);
    const auto rows = shown_right_groups(asked);
    Codes covered;
    // Position in the table, moved forward and never back. A row out of table order, or a label
    // shown twice, runs off the end and fails the ASSERT_LT below.
    std::size_t at = 0;
    for (const RightGroup& row : rows) {
      // A group with none of its codes asked for must be left out, not shown as an empty row.
      ASSERT_FALSE(row.codes.empty());
      while (at < table.size() && table[at].label != row.label)
        ++at;
      ASSERT_LT(at, table.size()) << "mask " << mask << " row " << row.label;
      for (std::uint8_t c : row.codes) {
        EXPECT_NE(std::find(table[at].codes.begin(), table[at].codes.end(), c),
                  table[at].codes.end());
        covered.push_back(c);
      }
      // Steps past the matched table row, so the next shown row has to match a later one.
      ++at;
    }
    // Rows follow the table's order, which need not be numeric, hence the sort. Duplicates are
    // kept on purpose: a code shown in two rows makes this list longer than the subset and the
    // comparison fails.
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(covered, asked) << "mask " << mask;
    // The restart row must hold code 8 and nothing else. Bit 8 of the mask is 0x100, so the row is
    // expected in exactly the upper half of the 512 masks.
    const bool restart_row = std::any_of(rows.begin(), rows.end(), [](const RightGroup& g) {
      return g.label == "Yeniden başlatma" && g.codes == Codes{8};
    });
    EXPECT_EQ(restart_row, (mask & 0x100u) != 0) << "mask " << mask;
  }
}

// A row's label is the Turkish source text and serves as the catalogue key; the translation
// happens in tr(), not when the rows are built. That is why the other tests can compare labels
// with Turkish literals.
TEST(HostRequestRules, RestartRowLabelComesFromTheCatalogue) {
  const LanguageGuard english(i18n::Language::English);
  const auto rows = shown_right_groups({0, 8});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].icon, "power");
  EXPECT_EQ(i18n::tr(rows[1].label), "Restart");
  EXPECT_EQ(i18n::tr(rows[0].label), "View screen");
}

TEST(HostRequestRules, ChoiceStartsWithoutTerminalAndTunnelAndFollowsTheSwitches) {
  struct Case {
    Codes asked, choice;
  };
  // The default choice is the request without codes 6 and 7. Asking for those two alone therefore
  // starts with an empty choice, while restart, code 8, starts switched on.
  const Case cases[] = {
      {{0, 1, 6}, {0, 1}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 8}},
      {{6, 7}, {}},
      {{8}, {8}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(default_choice(c.asked), c.choice);

  const RightGroup clipboard{"copy", "Pano (Kopyala-Yapıştır)", {2, 3}};
  // Switching a group on first takes its codes out and then appends the whole group, so the 3
  // already present moves to the end and is not doubled: {0, 3, 8} becomes {0, 8, 2, 3}. Switching
  // it off removes both codes, even where just one was set.
  EXPECT_EQ(switch_group({0, 3, 8}, clipboard, true), (Codes{0, 8, 2, 3}));
  EXPECT_EQ(switch_group({0, 3, 8}, clipboard, false), (Codes{0, 8}));
  // Normalising drops what is not allowed, here 5, and keeps the order of the choice, not that of
  // the allowed list.
  EXPECT_EQ(normalised_choice({8, 0, 5, 1}, {0, 1, 8}), (Codes{8, 0, 1}));

  // Without a privileged host no restart can be granted: it is left out of
  // what the choice may hold (and so of the default choice).
  struct Grantable {
    Codes asked;
    bool restart;
    Codes grantable;
  };
  const Grantable grantable[] = {
      {{0, 1, 8}, true, {0, 1, 8}},
      {{0, 1, 8}, false, {0, 1}},
      {{8}, false, {}},
      {{4, 5}, false, {4, 5}},
  };
  for (const Grantable& g : grantable)
    EXPECT_EQ(grantable_codes(g.asked, g.restart), g.grantable);
  // The two filters combine: without restart {0, 1, 6, 8} shrinks to {0, 1, 6}, and the default
  // choice then drops 6.
  EXPECT_EQ(default_choice(grantable_codes({0, 1, 6, 8}, false)), (Codes{0, 1}));
  EXPECT_EQ(normalised_choice({0, 8, 1}, grantable_codes({0, 1, 8}, false)), (Codes{0, 1}));
}

// Several inputs can block acceptance at once, and the first check that fails decides the result.
// The "beats" cases set two obstacles together to pin that order: answered, then expiry or
// enrolment, then permission, then device, then the choice.
TEST(HostRequestRules, RequestCanBeAcceptedChecksInOrder) {
  // The baseline passes every check: time 100 against an expiry of 200, the device ready, and a
  // valid choice of {0, 1}.
  const AcceptInputs ready{false, false, 100, 200, false, false, true, {0, 1}};
  struct Case {
    const char* name;
    AcceptInputs in;
    AcceptReadiness expected;
  };
  std::vector<Case> cases;
  cases.push_back({"ready", ready, AcceptReadiness::Ready});
  // Adds a case that differs from the baseline only in what the lambda changes. It works on a
  // copy, so no change leaks into the next case.
  auto with = [&](const char* name, auto change, AcceptReadiness r) {
    AcceptInputs in = ready;
    change(in);
    cases.push_back({name, in, r});
  };
  with(
      "answered with notice", [](AcceptInputs& i) { i.answered = i.agent_notice = true; },
      AcceptReadiness::AnsweredNotice);
  with(
      "answered", [](AcceptInputs& i) { i.answered = true; }, AcceptReadiness::Answered);
  // Time 300 is past the expiry of 200 and would give Closed by itself, but an answered request
  // stays Answered.
  with(
      "answered beats expiry",
      [](AcceptInputs& i) {
        i.answered = true;
        i.now = 300;
      },
      AcceptReadiness::Answered);
  // The expiry moment itself is already too late: at 200 of 200 the request is closed.
  with(
      "at expiry", [](AcceptInputs& i) { i.now = 200; }, AcceptReadiness::Closed);
  with(
      "enrolling", [](AcceptInputs& i) { i.enrolment_pending = true; }, AcceptReadiness::Closed);
  with(
      "permission", [](AcceptInputs& i) { i.permission_missing = true; },
      AcceptReadiness::PermissionNotice);
  with(
      "permission beats device",
      [](AcceptInputs& i) {
        i.permission_missing = true;
        i.device_ready = false;
      },
      AcceptReadiness::PermissionNotice);
  with(
      "device", [](AcceptInputs& i) { i.device_ready = false; }, AcceptReadiness::DeviceNotReady);
  // The choice {1} is invalid too, as the next case shows, yet the device is reported first.
  with(
      "device beats choice",
      [](AcceptInputs& i) {
        i.device_ready = false;
        i.choice = {1};
      },
      AcceptReadiness::DeviceNotReady);
  with(
      "control without view", [](AcceptInputs& i) { i.choice = {1}; },
      AcceptReadiness::InvalidChoice);
  with(
      "empty", [](AcceptInputs& i) { i.choice = {}; }, AcceptReadiness::InvalidChoice);
  with(
      "repeated",
      [](AcceptInputs& i) {
        i.choice = {0, 0};
      },
      AcceptReadiness::InvalidChoice);
  // Restart is valid without the view right, unlike control, which needs code 0 beside it.
  with(
      "restart alone", [](AcceptInputs& i) { i.choice = {8}; }, AcceptReadiness::Ready);
  for (const Case& c : cases) {
    EXPECT_EQ(accept_readiness(c.in), c.expected) << c.name;
  }
  // A notice exists for a state the user has to act on; Ready yields no text at all.
  EXPECT_EQ(readiness_notice(AcceptReadiness::InvalidChoice),
            "Seçilen izinler geçersiz. Kabul et ana pencereyi açar.");
  EXPECT_EQ(readiness_notice(AcceptReadiness::Ready), std::nullopt);
}

TEST(HostRequestRules, ConfirmationStageGivesTheAnswerByte) {
  // Indexed by stage: 0 accepts at once, 1 arms the confirmation, 2 ignores the click as too soon
  // after the first, and 3 accepts on the second click.
  const std::optional<std::uint8_t> answers[] = {kAnswerAccept, kAnswerArm, std::nullopt,
                                                 kAnswerAccept};
  for (std::uint8_t stage = 0; stage < 4; ++stage)
    EXPECT_EQ(accept_answer_for_stage(stage), answers[stage]) << int(stage);

  struct Case {
    bool remote, armed;
    double armed_at, now;
    std::uint8_t stage;
    bool armed_after;
  };
  // With no remote screen the stage is 0 and an old arming is cleared. With one, the time since
  // arming decides: 0.5 s is still too soon (stage 2), 0.6 s and 8.6 s are inside the window
  // (stage 3), and at 8.7 s the arming has lapsed, so the stage falls back to 1.
  const Case cases[] = {
      {false, true, 1.0, 1.2, 0, false}, {true, false, 0.0, 5.0, 1, false},
      {true, true, 1.0, 1.5, 2, true},   {true, true, 1.0, 1.6, 3, true},
      {true, true, 1.0, 9.6, 3, true},   {true, true, 1.0, 9.7, 1, false},
  };
  for (const Case& c : cases) {
    // Built afresh for each case because confirmation_stage may change it: it disarms when the
    // window has passed or no remote screen is left. Asking for the stage is therefore not a pure
    // read.
    Confirmation conf{c.armed, c.armed_at};
    EXPECT_EQ(confirmation_stage(conf, c.remote, c.now), c.stage) << c.now;
    EXPECT_EQ(conf.armed, c.armed_after) << c.now;
  }
  EXPECT_EQ(confirmation_hint(0), std::nullopt);
  EXPECT_EQ(confirmation_hint(1), "Uzak ekran açık: onaylamak için Kabul et'e iki kez tıklayın.");
  EXPECT_EQ(confirmation_hint(3), "Onaylamak için Kabul et'e bir kez daha tıklayın.");
}

// Clicks on an injected clock, the request shown from t = 10.
TEST(HostRequestRules, AcceptClicksIgnoreTheFirstSecondAndNeedTwoWithARemoteScreen) {
  const double shown = 10.0;
  const auto ready = AcceptReadiness::Ready;
  {
    // No remote screen: one click is enough, but not 0.5 s after the request appeared. At 1.2 s it
    // counts.
    Confirmation c;
    EXPECT_EQ(click_accept(c, ready, false, shown, 10.5), std::nullopt);
    EXPECT_EQ(click_accept(c, ready, false, shown, 11.2), kAnswerAccept);
  }
  {
    Confirmation c;
    EXPECT_EQ(click_accept(c, ready, true, shown, 10.5), std::nullopt);
    // The ignored early click must not arm either, or the next click would count as the second one
    // and accept.
    EXPECT_FALSE(c.armed);
    EXPECT_EQ(click_accept(c, ready, true, shown, 11.2), kAnswerArm);
    // 0.3 s after arming, so a double click cannot confirm by itself. The arming survives it, and
    // the click at 13.2, 2 s after the first, accepts.
    EXPECT_EQ(click_accept(c, ready, true, shown, 11.5), std::nullopt);
    EXPECT_EQ(click_accept(c, ready, true, shown, 13.2), kAnswerAccept);
  }
  {
    Confirmation c;
    // Exactly one second after the request was shown, a click already counts.
    EXPECT_EQ(click_accept(c, ready, true, shown, 11.0), kAnswerArm);
    EXPECT_EQ(click_accept(c, ready, true, shown, 20.0), kAnswerArm);  // 9 s later: again
    // Measured from the second arming at 20.0, not from the first at 11.0: 1 s later is inside the
    // window.
    EXPECT_EQ(click_accept(c, ready, true, shown, 21.0), kAnswerAccept);
  }
  Confirmation c;
  // A state with a notice opens the main window instead, even with a remote screen, where a ready
  // request would have armed first.
  EXPECT_EQ(click_accept(c, AcceptReadiness::DeviceNotReady, true, shown, 11.5),
            kAnswerShowMainWindow);
  EXPECT_EQ(click_accept(c, AcceptReadiness::AnsweredNotice, false, shown, 11.5),
            kAnswerShowMainWindow);
  // Answered and closed requests have nothing left to decide, so a click sends no answer.
  EXPECT_EQ(click_accept(c, AcceptReadiness::Answered, false, shown, 11.5), std::nullopt);
  EXPECT_EQ(click_accept(c, AcceptReadiness::Closed, false, shown, 11.5), std::nullopt);
}

TEST(HostBannerRules, SharingLineAndRows) {
  // The line depends on whether code 0 is granted and whether anything else is: view alone, view
  // with other rights, or no view at all.
  EXPECT_EQ(sharing_line({0}), "Yalnızca izleme · ekranınız paylaşılıyor, kontrol yok");
  EXPECT_EQ(sharing_line({0, 4}), "Ekranınız paylaşılıyor");
  EXPECT_EQ(sharing_line({4, 5}), "Yalnızca dosya aktarımı · ekranınız paylaşılmıyor");

  struct Case {
    Codes granted, paused;
    std::vector<std::string_view> labels;
    std::vector<bool> on;
  };
  // Viewing, code 0, gets no row of its own. A group counts as on while at least one of its codes
  // is not paused: with {2, 3} granted and 2 paused the clipboard row is on, and with both paused
  // it is off. Paused codes stay in the granted list.
  const Case cases[] = {
      {{0}, {}, {}, {}},
      {{4, 5}, {}, {"Dosyalar"}, {true}},
      {{0, 1, 2, 3}, {2}, {"Klavye ve Fare", "Pano (Kopyala-Yapıştır)"}, {true, true}},
      {{0, 2, 3}, {2, 3}, {"Pano (Kopyala-Yapıştır)"}, {false}},
      {{0, 6, 7, 8},
       {8},
       {"Uzak Terminal", "Port Yönlendirme", "Yeniden başlatma"},
       {true, true, false}},
  };
  for (const Case& c : cases) {
    const auto rows = banner_rows(c.granted, c.paused, false);
    // ASSERT rather than EXPECT, since the loop below indexes the expected labels and states by
    // row.
    ASSERT_EQ(rows.size(), c.labels.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].group.label, c.labels[i]);
      EXPECT_EQ(rows[i].on, c.on[i]) << c.labels[i];
      EXPECT_TRUE(rows[i].enabled);
    }
  }
  // The third argument locks the rows without removing them.
  for (const BannerRow& r : banner_rows({0, 1, 8}, {}, true))
    EXPECT_FALSE(r.enabled);

  // Rights the lease carries that are not in effect yet have their row,
  // switched off; a group partly granted is on.
  const auto withheld = banner_rows({0, 1}, {}, false, {4, 5});
  ASSERT_EQ(withheld.size(), 2u);
  EXPECT_EQ(withheld[1].group.label, "Dosyalar");
  EXPECT_EQ(withheld[1].group.codes, (Codes{4, 5}));
  EXPECT_FALSE(withheld[1].on);
  // Code 4 is granted and 5 withheld, and both fall into the same group, so they share one row
  // carrying both codes.
  const auto part = banner_rows({0, 4}, {}, false, {5});
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].group.codes, (Codes{4, 5}));
  EXPECT_TRUE(part[0].on);
}

// A row may cover several codes, but the commands name single ones, and a code already in the
// wanted state is left out. The paused list passed to the call decides this: the same row, built
// with nothing paused, is switched both ways here.
TEST(HostBannerRules, SwitchSendsOneCommandPerChangedCode) {
  const auto rows = banner_rows({0, 2, 3}, {}, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(switch_banner_row(rows[0], "peer", {}, false),
            (std::vector<action::SetSessionCapability>{{"peer", 2, false}, {"peer", 3, false}}));
  EXPECT_EQ(switch_banner_row(rows[0], "peer", {2, 3}, true),
            (std::vector<action::SetSessionCapability>{{"peer", 2, true}, {"peer", 3, true}}));
  // Code 3 is paused already, so switching the group off sends a command for 2 alone.
  EXPECT_EQ(switch_banner_row(rows[0], "peer", {3}, false),
            (std::vector<action::SetSessionCapability>{{"peer", 2, false}}));
  const auto restart = banner_rows({0, 8}, {}, false);
  ASSERT_EQ(restart.size(), 1u);
  EXPECT_EQ(switch_banner_row(restart[0], "peer", {}, false),
            (std::vector<action::SetSessionCapability>{{"peer", 8, false}}));
  // A locked row yields no commands, so the lock holds even if a click gets through to this
  // function.
  const auto locked = banner_rows({0, 2}, {}, true);
  EXPECT_TRUE(switch_banner_row(locked[0], "peer", {}, false).empty());
  // Withheld codes are switched on with the paused ones and never paused.
  const auto files = banner_rows({0, 4}, {4}, false, {5});
  ASSERT_EQ(files.size(), 1u);
  // Switching on covers 4, which was paused, and 5, which was withheld.
  EXPECT_EQ(switch_banner_row(files[0], "peer", {4}, true),
            (std::vector<action::SetSessionCapability>{{"peer", 4, true}, {"peer", 5, true}}));
  const auto granted_and_withheld = banner_rows({0, 4}, {}, false, {5});
  // Switching off sends nothing for 5: it is not in effect yet, so there is nothing to pause.
  EXPECT_EQ(switch_banner_row(granted_and_withheld[0], "peer", {}, false),
            (std::vector<action::SetSessionCapability>{{"peer", 4, false}}));
}

// The result is true whichever way the flag stands; ending a session does not follow the lock that
// disables the banner rows.
TEST(HostBannerRules, EndSessionStaysEnabledDuringAnEnrolment) {
  EXPECT_TRUE(end_session_enabled(false));
  EXPECT_TRUE(end_session_enabled(true));
}

TEST(HostBannerRules, ElapsedText) {
  struct Case {
    std::uint64_t now, start;
    const char* text;
  };
  // The times are unsigned, so a start later than now must give zero and not wrap to a huge value.
  // Hours are not folded into days and may grow past two digits: 123 hours read "123:00:00".
  const Case cases[] = {
      {1000, 1000, "00:00:00"},
      {1000, 1005, "00:00:00"},
      {1061, 1000, "00:01:01"},
      {1000 + 3600 * 5 + 59 * 60 + 9, 1000, "05:59:09"},
      {1000 + 3600 * 123, 1000, "123:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(elapsed_text(c.now, c.start), c.text);
}

// Builds a grant with only the two fields these tests need; the others keep their defaults.
local_stores::Grant grant(std::string subject, const Codes& codes) {
  local_stores::Grant g;
  g.controller_id = std::move(subject);
  g.capabilities = local_stores::capabilities_from_codes(codes);
  return g;
}

// The columns depend on the rows: six as a base, even for an empty list, and a seventh once some
// row holds code 8.
TEST(HostGrantRules, SixColumnsOrSevenOnceARowHoldsRestart) {
  const auto six = grant_columns({grant("a", {0, 1}), grant("b", {4})});
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[4].label, "Terminal");
  EXPECT_TRUE(six[4].warning_tint);
  EXPECT_TRUE(six[5].warning_tint);
  EXPECT_FALSE(six[3].warning_tint);
  EXPECT_EQ(grant_columns({}).size(), 6u);
  const auto seven = grant_columns({grant("a", {0, 1}), grant("b", {0, 8})});
  ASSERT_EQ(seven.size(), 7u);
  EXPECT_EQ(seven[6].label, "Yeniden başlatma");
  EXPECT_EQ(seven[6].codes, Codes{8});
  // The limit is inclusive: seven columns of 78 make 546, plus 248 gives 794, which fits, while
  // 793 does not.
  EXPECT_TRUE(grant_table_fits(78.0f * 7 + 248.0f, 7));
  EXPECT_FALSE(grant_table_fits(78.0f * 7 + 247.0f, 7));
}

TEST(HostGrantRules, SwitchStateAndCommand) {
  // The sample row holds code 8 so that the restart column, index 6, exists for the cases below.
  const auto cols = grant_columns({grant("b", {0, 8})});
  struct Case {
    Codes row;
    std::size_t column;
    bool save_failed, enrolling;
    bool on, enabled;
  };
  // A switch is disabled when flipping it would leave the person with no right at all.
  // Dependencies count: taking the screen from {0, 1} takes control as well and leaves nothing,
  // while {0, 1, 4} still has 4. A failed save or an enrolment disables it whatever the rights
  // are.
  const Case cases[] = {
      {{0}, 0, false, false, true, false},       // the last right stays
      {{0}, 1, false, false, false, true},       // control brings the screen along
      {{2}, 2, false, false, true, false},       // the clipboard is the only right
      {{0, 1}, 0, false, false, true, false},    // screen off would take control too
      {{0, 1, 4}, 0, false, false, true, true},  // ... which is fine with files left
      {{0, 8}, 6, false, false, true, true},     // restart can be taken away
      {{0, 4}, 3, true, false, true, false},     // a failed save locks every switch
      {{0, 4}, 4, false, true, false, false},    // so does an enrolment
  };
  for (const Case& c : cases) {
    const auto row = grant("s", c.row);
    const GrantSwitch s = grant_switch(row, cols[c.column], c.save_failed, c.enrolling);
    EXPECT_EQ(s.on, c.on) << cols[c.column].label;
    EXPECT_EQ(s.enabled, c.enabled) << cols[c.column].label;
    // The command names the column's codes and the wanted state, not the resulting set of rights.
    // A disabled switch gives no command.
    const auto cmd = flip_grant_switch(row, cols[c.column], s);
    if (c.enabled) {
      ASSERT_TRUE(cmd.has_value());
      EXPECT_EQ(*cmd, (action::UpdateGrant{"s", cols[c.column].codes, !c.on}));
    } else {
      EXPECT_EQ(cmd, std::nullopt);
    }
  }
  // The next field holds the full outcome of a flip, dependencies included: screen off turns {0,
  // 1, 4} into {4}, and control on turns {0} into {0, 1}.
  EXPECT_EQ(grant_switch(grant("s", {0, 1, 4}), cols[0], false, false).next,
            local_stores::capabilities_from_codes({4}));
  EXPECT_EQ(grant_switch(grant("s", {0}), cols[1], false, false).next,
            local_stores::capabilities_from_codes({0, 1}));
}

TEST(HostGrantRules, SwitchHoverLines) {
  const auto cols = grant_columns({});
  const std::string_view last =
      "En az bir izin açık kalmalı. Bu kişiyi listeden çıkarmak için çöp kutusunu kullanın.";
  const std::string_view remote =
      "Bu izni yalnızca bu bilgisayarın başındaki kişi açabilir; uzaktan açılamaz. Bilgisayarın "
      "kendi faresini kullanın.";
  const std::string_view next =
      "Bu kişi şu an bağlı; bu izin bir sonraki bağlantısında geçerli olur.";
  struct Case {
    Codes row;
    std::size_t column;
    GrantSessionFacts facts;
    std::vector<std::string_view> lines;
  };
  // The lines explain a switch in a fixed order: first why it cannot be used, then that a change
  // waits for the next connection. The remote line needs the first fact and a switch that is off,
  // so the locked screen switch, which is on, shows the last-right line instead even with both
  // facts set.
  const Case cases[] = {
      {{0}, 0, {false, false}, {last}},       {{0}, 0, {true, true}, {last, next}},
      {{0}, 4, {true, false}, {remote}},      {{0}, 4, {false, false}, {}},
      {{0, 6}, 4, {true, false}, {}},  // an on switch can be turned off
      {{0}, 4, {true, true}, {remote, next}},
  };
  for (const Case& c : cases) {
    const auto s = grant_switch(grant("s", c.row), cols[c.column], false, false);
    EXPECT_EQ(grant_switch_hover(s, c.facts), c.lines) << cols[c.column].label;
  }
}

TEST(HostReadinessRules, CountsAndHeading) {
  // Pairs of a permission code and its state. As the counts below show, state 0 is missing, 1 is
  // granted, and 2 leaves the row out of the counts.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> this_platform = {{0, 2}, {1, 2}};
  struct Case {
    const char* name;
    ReadinessInputs in;
    ReadinessCounts counts;
    bool ready;
  };
  // The counts read missing, counted rows, ready rows. Registration and connection add up to two
  // rows to the permissions; without a binding, or with the guest one, registration is not
  // counted. A connection that is down lowers the ready number but not the missing one, giving {0,
  // 2, 1}, so readiness compares the last two numbers.
  const Case cases[] = {
      {"bound and connected", {this_platform, "org-1", true}, {0, 2, 2}, true},
      {"bound, service down", {this_platform, "org-1", false}, {0, 2, 1}, false},
      {"guest binding, connected", {this_platform, "desktop_guests", true}, {0, 1, 1}, true},
      {"no binding, service down", {this_platform, std::nullopt, false}, {0, 1, 0}, false},
      {"accessibility missing", {{{0, 1}, {1, 0}}, "org-1", true}, {1, 4, 3}, false},
      {"everything granted", {{{0, 1}, {1, 1}}, "org-1", true}, {0, 4, 4}, true},
      // What this desktop lacks counts as missing, though nothing can be
      // asked of the system for it.
      {"no sound server", {{{0, 2}, {1, 2}, {4, 0}}, "org-1", true}, {1, 3, 2}, false},
      {"no capture, no input", {{{0, 2}, {1, 2}, {2, 0}, {3, 0}}, "org-1", true}, {2, 4, 2}, false},
  };
  for (const Case& c : cases) {
    const auto rows = readiness_rows(c.in);
    const ReadinessCounts got = readiness_counts(rows);
    EXPECT_EQ(got, c.counts) << c.name;
    EXPECT_EQ(all_ready(got), c.ready) << c.name;
    EXPECT_EQ(readiness_heading(got), c.ready ? "Her şey hazır." : "Birkaç izin eksik.") << c.name;
  }
  const auto rows = readiness_rows({this_platform, std::nullopt, false});
  // Four rows although one is counted: the two permissions in state 2 and the optional
  // registration are still listed.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "Ekran Kaydı");
  EXPECT_EQ(rows[0].permission, 0);
  EXPECT_EQ(rows[1].permission, 1);
  EXPECT_EQ(rows[2].label, "Cihaz Kaydı");
  EXPECT_TRUE(rows[2].optional);
  EXPECT_EQ(rows[3].label, "Sunucu Bağlantısı");
  EXPECT_EQ(rows[3].status, ReadinessStatus::Missing);
  EXPECT_EQ(rows[3].permission, std::nullopt);
  // The connection is missing, but it has no permission code, so there is nothing to ask the
  // system for.
  EXPECT_FALSE(permission_can_be_asked(rows));

  const auto lacking = readiness_rows({{{0, 2}, {1, 2}, {2, 0}, {3, 0}, {4, 0}}, "org-1", true});
  // Five permission rows in input order, then registration and connection.
  ASSERT_EQ(lacking.size(), 7u);
  EXPECT_EQ(lacking[2].label, "Ekran Yakalama");
  EXPECT_EQ(lacking[3].label, "Fare ve Klavye Denetimi");
  EXPECT_EQ(lacking[4].label, "Ses Sunucusu");
  for (std::size_t i = 2; i <= 4; ++i) {
    EXPECT_EQ(lacking[i].status, ReadinessStatus::Missing);
    EXPECT_EQ(lacking[i].permission, std::nullopt) << "nothing to ask the system for";
  }
  EXPECT_FALSE(permission_can_be_asked(lacking));
  // Code 1 in state 0 is a missing permission that the system can be asked for, unlike codes 2 to
  // 4 above.
  EXPECT_TRUE(permission_can_be_asked(readiness_rows({{{0, 1}, {1, 0}}, "org-1", true})));
}

}  // namespace
}  // namespace ostrel::client_ui::host
