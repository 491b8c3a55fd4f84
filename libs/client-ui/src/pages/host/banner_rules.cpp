#include "ostrel/client_ui/pages/host/banner_rules.hpp"

#include <algorithm>
#include <cstdio>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {

namespace {

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

std::string_view sharing_line(const std::vector<std::uint8_t>& granted) {
  if (granted == std::vector<std::uint8_t>{0})
    return i18n::tr("Yalnızca izleme · ekranınız paylaşılıyor, kontrol yok");
  if (contains(granted, 0))
    return i18n::tr("Ekranınız paylaşılıyor");
  return i18n::tr("Yalnızca dosya aktarımı · ekranınız paylaşılmıyor");
}

std::vector<BannerRow> banner_rows(const std::vector<std::uint8_t>& granted,
                                   const std::vector<std::uint8_t>& paused, bool enrolment_pending,
                                   const std::vector<std::uint8_t>& withheld) {
  std::vector<BannerRow> out;
  for (const RightGroup& g : request_right_groups()) {
    if (g.codes == std::vector<std::uint8_t>{0})
      continue;
    BannerRow row{{g.icon, g.label, {}}, false, !enrolment_pending, {}};
    for (std::uint8_t code : g.codes) {
      if (contains(granted, code)) {
        row.group.codes.push_back(code);
        if (!contains(paused, code))
          row.on = true;
      } else if (contains(withheld, code)) {
        row.group.codes.push_back(code);
        row.withheld.push_back(code);
      }
    }
    if (!row.group.codes.empty())
      out.push_back(std::move(row));
  }
  return out;
}

std::vector<action::SetSessionCapability> switch_banner_row(const BannerRow& row,
                                                            std::string_view peer_id,
                                                            const std::vector<std::uint8_t>& paused,
                                                            bool on) {
  std::vector<action::SetSessionCapability> out;
  if (!row.enabled)
    return out;
  for (std::uint8_t code : row.group.codes) {
    const bool off_now = contains(paused, code) || contains(row.withheld, code);
    if (on == off_now)
      out.push_back({std::string(peer_id), code, on});
  }
  return out;
}

bool end_session_enabled(bool /*enrolment_pending*/) {
  return true;
}

std::string elapsed_text(std::uint64_t now, std::uint64_t started_at) {
  const std::uint64_t s = now > started_at ? now - started_at : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>(s / 60 % 60),
                static_cast<unsigned long long>(s % 60));
  return buf;
}

}  // namespace ostrel::client_ui::host
