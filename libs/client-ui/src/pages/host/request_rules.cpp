/*
 * Sorts requested permission codes into labelled rows, edits the set of chosen codes, and decides
 * what a click on accept leads to. The code list helpers build new vectors and leave their input
 * alone. The state that changes between calls is the caller's Confirmation: click_accept arms it,
 * and confirmation_stage clears it once it has run out or the remote screen is closed. The
 * readiness from accept_readiness is an input of click_accept, which weighs it together with that
 * stage.
 */
#include "ostrel/client_ui/pages/host/request_rules.hpp"

#include <algorithm>
#include <array>

#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {

namespace {

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

constexpr double kSecondClickAfter = 0.6;
constexpr double kConfirmationLasts = 8.6;

}  // namespace

// The table is static, so the returned span stays valid after the call. Its order is the order of
// the rows.
std::span<const RightGroup> request_right_groups() {
  static const std::array<RightGroup, 7> groups = {{
      {"monitor", "Ekranı Görüntüleme", {0}},
      {"pointer", "Klavye ve Fare", {1}},
      {"copy", "Pano (Kopyala-Yapıştır)", {2, 3}},
      {"folder", "Dosyalar", {4, 5}},
      {"terminal", "Uzak Terminal", {6}},
      {"tunnel", "Port Yönlendirme", {7}},
      {"power", "Yeniden başlatma", {8}},
  }};
  return groups;
}

// Keeps only the requested codes in each row and drops rows left empty: {7, 2} gives the copy row
// with {2}, then the tunnel row with {7}.
std::vector<RightGroup> shown_right_groups(const std::vector<std::uint8_t>& requested) {
  std::vector<RightGroup> out;
  for (const RightGroup& g : request_right_groups()) {
    RightGroup row{g.icon, g.label, {}};
    for (std::uint8_t code : g.codes)
      if (contains(requested, code))
        row.codes.push_back(code);
    if (!row.codes.empty())
      out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::uint8_t> grantable_codes(const std::vector<std::uint8_t>& requested,
                                          bool restart_available) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t code : requested) {
    // Code 8, the restart row's code, passes only while restart is available.
    if (restart_available || code != 8) {
      out.push_back(code);
    }
  }
  return out;
}

std::vector<std::uint8_t> default_choice(const std::vector<std::uint8_t>& requested) {
  return supporter::without_session_tools(requested);
}

std::vector<std::uint8_t> normalised_choice(const std::vector<std::uint8_t>& choice,
                                            const std::vector<std::uint8_t>& requested) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t code : choice)
    if (contains(requested, code))
      out.push_back(code);
  return out;
}

// Removes the group's codes before adding them, so switching on twice adds nothing twice: {0, 2}
// with group {2, 3} becomes {0, 2, 3} when on and {0} when off.
std::vector<std::uint8_t> switch_group(const std::vector<std::uint8_t>& choice,
                                       const RightGroup& group, bool on) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t code : choice)
    if (!contains(group.codes, code))
      out.push_back(code);
  if (on)
    out.insert(out.end(), group.codes.begin(), group.codes.end());
  return out;
}

// The first matching test wins, so an answered request stays answered even after it expires. A
// request is already closed at the exact moment of expires_at.
AcceptReadiness accept_readiness(const AcceptInputs& in) {
  if (in.answered)
    return in.agent_notice ? AcceptReadiness::AnsweredNotice : AcceptReadiness::Answered;
  if (in.now >= in.expires_at || in.enrolment_pending)
    return AcceptReadiness::Closed;
  if (in.permission_missing)
    return AcceptReadiness::PermissionNotice;
  if (!in.device_ready)
    return AcceptReadiness::DeviceNotReady;
  if (!supporter::capabilities_valid(in.choice))
    return AcceptReadiness::InvalidChoice;
  return AcceptReadiness::Ready;
}

std::optional<std::string_view> readiness_notice(AcceptReadiness r) {
  switch (r) {
    case AcceptReadiness::DeviceNotReady:
      return i18n::tr("Cihaz doğrulaması henüz hazır değil. Kabul et ana pencereyi açar.");
    case AcceptReadiness::InvalidChoice:
      return i18n::tr("Seçilen izinler geçersiz. Kabul et ana pencereyi açar.");
    default:
      return std::nullopt;
  }
}

std::uint8_t confirmation_stage(Confirmation& c, bool remote_screen_open, double now) {
  if (!remote_screen_open) {
    c = Confirmation{};
    return 0;
  }
  if (!c.armed)
    return 1;
  // Armed at 10.0, a click at 10.4 is too early (stage 2), one at 11.0 confirms (stage 3), and at
  // 18.7 the arming has lapsed and stage 1 starts over.
  const double since = now - c.armed_at;
  if (since < kSecondClickAfter)
    return 2;
  if (since <= kConfirmationLasts)
    return 3;
  c = Confirmation{};
  return 1;
}

std::optional<std::uint8_t> accept_answer_for_stage(std::uint8_t stage) {
  switch (stage) {
    case 0:
    case 3:
      return kAnswerAccept;
    case 1:
      return kAnswerArm;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint8_t> click_accept(Confirmation& c, AcceptReadiness readiness,
                                         bool remote_screen_open, double shown_at, double now) {
  // Runs before the early return below, so a lapsed arming is cleared even when the click itself
  // is ignored.
  const std::uint8_t stage = confirmation_stage(c, remote_screen_open, now);
  if (now - shown_at < kAnswerDelay)
    return std::nullopt;
  switch (readiness) {
    case AcceptReadiness::Ready:
      break;
    case AcceptReadiness::Answered:
    case AcceptReadiness::Closed:
      return std::nullopt;
    // The remaining obstacles lead to the main window without arming or accepting.
    default:
      return kAnswerShowMainWindow;
  }
  const std::optional<std::uint8_t> answer = accept_answer_for_stage(stage);
  if (answer == kAnswerArm)
    c = Confirmation{true, now};
  return answer;
}

std::optional<std::string_view> confirmation_hint(std::uint8_t stage) {
  if (stage == 1)
    return i18n::tr("Uzak ekran açık: onaylamak için Kabul et'e iki kez tıklayın.");
  if (stage == 2 || stage == 3)
    return i18n::tr("Onaylamak için Kabul et'e bir kez daha tıklayın.");
  return std::nullopt;
}

}  // namespace ostrel::client_ui::host
