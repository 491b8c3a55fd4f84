#include "ostrel/client_ui/pages/host/grant_rules.hpp"

#include <algorithm>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {

namespace {

using local_stores::Capability;

bool holds(const local_stores::Grant& row, std::uint8_t code) {
  return std::any_of(row.capabilities.begin(), row.capabilities.end(),
                     [code](Capability c) { return local_stores::capability_code(c) == code; });
}

}  // namespace

std::vector<GrantColumn> grant_columns(const std::vector<local_stores::Grant>& rows) {
  std::vector<GrantColumn> out = {
      {"monitor", "Ekran", {0}, false},    {"pointer", "Klavye ve Fare", {1}, false},
      {"copy", "Pano", {2, 3}, false},     {"folder", "Dosyalar", {4, 5}, false},
      {"terminal", "Terminal", {6}, true}, {"tunnel", "Port Yönlendirme", {7}, true},
  };
  if (std::any_of(rows.begin(), rows.end(),
                  [](const local_stores::Grant& r) { return holds(r, 8); }))
    out.push_back({"power", "Yeniden başlatma", {8}, false});
  return out;
}

GrantSwitch grant_switch(const local_stores::Grant& row, const GrantColumn& column,
                         bool grants_save_failed, bool enrolment_pending) {
  GrantSwitch s;
  s.on = std::any_of(column.codes.begin(), column.codes.end(),
                     [&row](std::uint8_t code) { return holds(row, code); });
  s.next = local_stores::edit_grant_capabilities(
      row.capabilities, local_stores::capabilities_from_codes(column.codes), !s.on);
  s.enabled = s.next.has_value() && !grants_save_failed && !enrolment_pending;
  return s;
}

std::optional<action::UpdateGrant> flip_grant_switch(const local_stores::Grant& row,
                                                     const GrantColumn& column,
                                                     const GrantSwitch& state) {
  if (!state.enabled)
    return std::nullopt;
  return action::UpdateGrant{row.controller_id, column.codes, !state.on};
}

std::vector<std::string_view> grant_switch_hover(const GrantSwitch& state,
                                                 const GrantSessionFacts& facts) {
  std::vector<std::string_view> lines;
  if (!state.next)
    lines.push_back(i18n::tr(
        "En az bir izin açık kalmalı. Bu kişiyi listeden çıkarmak için çöp kutusunu kullanın."));
  else if (!state.on && facts.supporter_controls)
    lines.push_back(
        i18n::tr("Bu izni yalnızca bu bilgisayarın başındaki kişi açabilir; uzaktan "
                 "açılamaz. Bilgisayarın kendi faresini kullanın."));
  if (facts.connected_now)
    lines.push_back(
        i18n::tr("Bu kişi şu an bağlı; bu izin bir sonraki bağlantısında geçerli olur."));
  return lines;
}

bool grant_table_fits(float available_width, std::size_t columns) {
  return available_width >= 78.0f * static_cast<float>(columns) + 200.0f + 48.0f;
}

}  // namespace ostrel::client_ui::host
