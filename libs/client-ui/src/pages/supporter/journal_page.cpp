#include "ostrel/client_ui/pages/supporter/journal_page.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::interpolate_placeholders;
using i18n::tr;

std::string peer_text(const JournalPeer& peer) {
  switch (peer.form) {
    case JournalPeer::Form::Code:
      return group_in_threes(peer.text);
    case JournalPeer::Form::Guest:
      return std::string(tr("Misafir destekçi"));
    default:
      return peer.text;
  }
}

std::string with_peer(std::string_view text, const JournalEntry& e) {
  return interpolate_placeholders(tr(text), {{"peer", peer_text(e.peer)}});
}

std::string transfer_text(const JournalEntry& e) {
  std::string_view key;
  switch (e.result) {
    case 0:
      key = e.sent ? "{name} gönderildi" : "{name} alındı";
      break;
    case 1:
      key = e.sent ? "{name} gönderilemedi" : "{name} alınamadı";
      break;
    default:
      key = e.sent ? "{name} gönderimi iptal edildi" : "{name} alımı iptal edildi";
      break;
  }
  std::string out = interpolate_placeholders(tr(key), {{"name", e.file_name}});
  if (e.result == 0 && e.size > 0) {
    out += " · " + i18n::format_size_current(e.size);
  }
  return out;
}

struct EventLook {
  Icon icon;
  ui::Color32 color;
};

EventLook event_look(const JournalEntry& e) {
  const Palette& p = current_palette();
  switch (e.kind) {
    case JournalKind::Connected:
      return e.outgoing ? EventLook{icons::arrow_out, p.accent}
                        : EventLook{icons::arrow_in, p.success};
    case JournalKind::Ended:
      return {icons::stop, p.text_muted};
    case JournalKind::ConnectFailed:
      return {icons::alert, p.pending};
    case JournalKind::Transfer:
      if (e.result == 0) {
        return e.sent ? EventLook{icons::upload, p.accent} : EventLook{icons::download, p.success};
      }
      return e.result == 1 ? EventLook{icons::alert, p.pending} : EventLook{icons::x, p.text_muted};
    default:
      return {icons::ban, p.text_muted};
  }
}

std::string date_text(std::uint64_t at, std::int64_t utc_offset) {
  using namespace std::chrono;
  const auto local = sys_seconds{seconds{static_cast<std::int64_t>(at) + utc_offset}};
  const year_month_day day{floor<days>(local)};
  return clock_text(at, utc_offset) + " · " +
         i18n::format_date(static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                           static_cast<unsigned>(day.day()));
}

void page_header(ui::Ui& ui) {
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 4.0f;
    col.add(ui::Label(caps_caption_text(tr("Günlük"))));
    col.add(ui::Label(page_title_text(tr("Bağlantı günlüğü"))));
    col.add(
        ui::Label(muted_label_text(tr("Hesabınızın bağlantıları ve bu çalıştırmada olanlar."))));
  });
  const float gap = std::max(20.0f - ui.spacing().item_spacing.y, 0.0f);
  ui.add_space(std::round(gap * 32.0f) / 32.0f);
}

// One cell of a row: a fixed width (or the rest) and the row's height.
template <typename F>
void cell(ui::Ui& row, float width, float height, F&& add) {
  row.allocate_ui_with_layout({width, height}, ui::Layout::left_to_right(ui::Align::Center),
                              [&](ui::Ui& c) {
                                c.set_width(width);
                                add(c);
                              });
}

ui::RichText column_title(std::string_view text) {
  return ui::RichText(std::string(tr(text)))
      .with_font(inter(11.5f))
      .with_color(current_palette().text_muted);
}

void row_rule(ui::Ui& ui) {
  const ui::Rect r = ui.available_rect_before_wrap();
  ui.painter().hline(r.min.x, r.max.x, r.min.y, {1.0f, current_palette().border});
  ui.add_space(1.0f);
}

// The account's connections; signed out its header offers "Giriş yap"
// (true when clicked), signed in "Yenile", which reads the book again.
bool connections_card(ui::Ui& card, const ViewerView& viewer, std::int64_t utc_offset,
                      ViewerCommands& commands) {
  const Palette& p = current_palette();
  if (!viewer.account_name) {
    bool sign_in = false;
    theme_section(card, icons::journal, tr("Hesabımın bağlantıları"),
                  tr("Giriş yapınca tüm cihazlarınızdaki bağlantılar burada listelenir."),
                  [&](ui::Ui& trailing) { journal_sign_in_button(trailing, sign_in); });
    return sign_in;
  }
  AccountRequests requests;
  theme_section(card, icons::journal, tr("Hesabımın bağlantıları"),
                tr("Son 100 bağlantı. Giden bağlantılara tek tıkla yeniden bağlanın."),
                [&](ui::Ui& trailing) { refresh_connections_button(trailing, requests); });
  for (const AccountRequest& r : requests) {
    carry_out_refresh_request(r, commands);
  }
  card.add_space(6.0f);
  if (viewer.account_connections.empty()) {
    card.add(ui::Label(
        ui::RichText(std::string(tr("Henüz kayıtlı bağlantı yok."))).with_color(p.text_muted)));
    return false;
  }
  constexpr float kKind = 96.0f;
  constexpr float kTime = 150.0f;
  constexpr float kState = 120.0f;
  constexpr float kActions = 112.0f;
  const float spacing = card.spacing().item_spacing.x;
  const float flexible =
      std::max(120.0f, card.available_width() - kKind - kTime - kState - kActions - 4.0f * spacing);
  const float table_width = flexible + kKind + kTime + kState + kActions + 4.0f * spacing;
  // A card narrower than the columns (the main window's smallest size)
  // scrolls the table sideways.
  auto table_body = [&](ui::Ui& table) {
    table.horizontal([&](ui::Ui& head) {
      cell(head, flexible, 32.0f, [&](ui::Ui& c) { c.add(ui::Label(column_title("Bilgisayar"))); });
      cell(head, kKind, 32.0f, [&](ui::Ui& c) { c.add(ui::Label(column_title("Tür"))); });
      cell(head, kTime, 32.0f, [&](ui::Ui& c) { c.add(ui::Label(column_title("Zaman"))); });
      cell(head, kState, 32.0f, [&](ui::Ui& c) { c.add(ui::Label(column_title("Durum"))); });
    });
    ui::ScrollArea::vertical()
        .id_salt("journal_connections")
        .max_height(340.0f)
        .auto_shrink(false, true)
        .show(table, [&](ui::Ui& body) {
          for (std::size_t i = 0; i < viewer.account_connections.size(); ++i) {
            const AccountConnection& c = viewer.account_connections[i];
            row_rule(body);
            const std::string row_id = std::to_string(i);
            body.push_id(std::string_view(row_id), [&](ui::Ui& scoped) {
              scoped.horizontal([&](ui::Ui& row) {
                const bool outgoing = c.direction == "Giden";
                const ui::Color32 tone = outgoing ? p.accent : p.success;
                cell(row, flexible, 38.0f, [&](ui::Ui& x) {
                  icon_image(x, outgoing ? icons::arrow_out : icons::arrow_in, 15.0f, tone);
                  x.add(ui::Label(ui::RichText(journal_label_text(connection_display_name(c)))
                                      .with_color(p.text))
                            .truncate());
                });
                cell(row, kKind, 38.0f, [&](ui::Ui& x) {
                  x.add(ui::Label(
                            ui::RichText(journal_label_text(c.kind)).with_color(p.text_secondary))
                            .truncate());
                });
                cell(row, kTime, 38.0f, [&](ui::Ui& x) {
                  const std::string when = c.at != 0 ? date_text(c.at, utc_offset) : c.when;
                  x.add(
                      ui::Label(ui::RichText(when).with_font(inter(12.5f)).with_color(p.text_muted))
                          .truncate());
                });
                cell(row, kState, 38.0f, [&](ui::Ui& x) {
                  // The service's own text for a state the page does not
                  // know (the state word only when it gave none).
                  pill_badge(
                      x, std::nullopt,
                      session_status_text(c.state, c.state_label.empty() ? c.state : c.state_label),
                      session_status_color(c.state));
                });
                if (!c.code.empty()) {
                  cell(row, kActions, 38.0f, [&](ui::Ui& x) {
                    const ui::Response r =
                        theme_button(x, std::nullopt, tr("Bağlan"), ButtonTone::Neutral,
                                     !viewer.account_busy, kSmallButton, 32.0f);
                    r.on_hover_text_any(interpolate_placeholders(
                        tr("{code} koduna tekrar bağlan"), {{"code", group_in_threes(c.code)}}));
                    if (r.clicked() && !viewer.account_busy) {
                      commands.push_back(viewer::ConnectByCode{c.code, viewer::ConnectMode::Full});
                    }
                  });
                }
              });
            });
          }
        });
  };
  card.push_id(std::string_view("journal_connections"), [&](ui::Ui& table) {
    if (table_width <= table.available_width() + 0.5f) {
      table_body(table);
      return;
    }
    ui::ScrollArea::horizontal()
        .id_salt("journal_connections_wide")
        .auto_shrink(false, true)
        .show(table, [&](ui::Ui& wide) {
          wide.set_width(table_width);
          table_body(wide);
        });
  });
  return false;
}

void events_card(ui::Ui& card, const std::vector<JournalEntry>& events, std::int64_t utc_offset) {
  const Palette& p = current_palette();
  theme_section(card, icons::clock, tr("Son etkinlikler"),
                tr("Bağlantılarınız ve dosya aktarımlarınız. Uygulama kapanınca silinir."));
  card.add_space(6.0f);
  if (events.empty()) {
    card.add(
        ui::Label(ui::RichText(std::string(tr("Henüz etkinlik yok."))).with_color(p.text_muted)));
    return;
  }
  const float flexible =
      std::max(120.0f, card.available_width() - 76.0f - card.spacing().item_spacing.x);
  card.push_id(std::string_view("journal_events"), [&](ui::Ui& table) {
    table.horizontal([&](ui::Ui& head) {
      cell(head, 76.0f, 32.0f, [&](ui::Ui& c) { c.add(ui::Label(column_title("Saat"))); });
      cell(head, flexible, 32.0f, [&](ui::Ui& c) { c.add(ui::Label(column_title("Etkinlik"))); });
    });
    ui::ScrollArea::vertical()
        .id_salt("journal_events")
        .max_height(340.0f)
        .auto_shrink(false, true)
        .show(table, [&](ui::Ui& body) {
          for (const JournalEntry& e : events) {
            row_rule(body);
            body.horizontal([&](ui::Ui& row) {
              cell(row, 76.0f, 38.0f, [&](ui::Ui& x) {
                x.add(
                    ui::Label(ui::RichText(clock_text(e.at, utc_offset)).with_color(p.text_muted)));
              });
              cell(row, flexible, 38.0f, [&](ui::Ui& x) {
                const EventLook look = event_look(e);
                icon_image(x, look.icon, 14.0f, look.color);
                x.add(ui::Label(ui::RichText(journal_event_text(e)).with_color(p.text)).truncate());
              });
            });
          }
        });
  });
}

}  // namespace

std::string journal_duration_text(std::uint64_t seconds) {
  if (seconds < 60) {
    return interpolate_placeholders(tr("{s} sn"), {{"s", seconds}});
  }
  if (seconds < 3600) {
    return interpolate_placeholders(tr("{m} dk"), {{"m", seconds / 60}});
  }
  return i18n::format_duration(seconds);
}

std::string journal_event_text(const JournalEntry& e) {
  switch (e.kind) {
    case JournalKind::Connected:
      return with_peer(
          e.outgoing ? "{peer} bilgisayarına bağlandınız" : "{peer} bu bilgisayara bağlandı", e);
    case JournalKind::Ended:
      return with_peer("{peer} ile bağlantı sona erdi", e) + " · " +
             journal_duration_text(e.duration);
    case JournalKind::ConnectFailed:
      return with_peer("{peer} bilgisayarına bağlanılamadı", e);
    case JournalKind::Transfer:
      return transfer_text(e);
    case JournalKind::Refused:
      return with_peer("{peer} tarafından gelen bağlantı isteğini reddettiniz", e);
    case JournalKind::AutoRefused:
      return with_peer("{peer} tarafından gelen bağlantı isteği otomatik olarak reddedildi", e);
  }
  return {};
}

std::string session_status_text(std::string_view state, std::string_view state_label) {
  if (state == "ended") {
    return std::string(tr("Sona erdi"));
  }
  if (state == "active" || state == "connected") {
    return std::string(tr("Bağlı"));
  }
  if (state == "pending" || state == "awaiting_consent") {
    return std::string(tr("Onay bekliyor"));
  }
  if (state == "expired") {
    return std::string(tr("Süresi doldu"));
  }
  if (state == "accepted") {
    return std::string(tr("Kabul edildi"));
  }
  if (state == "rejected") {
    return std::string(tr("Reddedildi"));
  }
  return i18n::tr_composite(state_label);
}

ui::Color32 session_status_color(std::string_view state) {
  const Palette& p = current_palette();
  if (state == "active" || state == "connected") {
    return p.success;
  }
  if (state == "pending" || state == "accepted" || state == "awaiting_consent") {
    return p.pending;
  }
  if (state == "rejected") {
    return p.danger;
  }
  return p.text_muted;
}

std::string journal_label_text(std::string_view label) {
  for (std::string_view word : {"Masaüstü", "Tarayıcı", "Destekçi", "Giden", "Gelen"}) {
    if (label == word) {
      return std::string(tr(word));
    }
  }
  return i18n::tr_composite(label);
}

std::string connection_display_name(const AccountConnection& c) {
  if (!c.code_label.empty()) {
    return c.code_label;
  }
  if (!c.peer.empty()) {
    return c.peer;
  }
  return group_in_threes(c.code);
}

std::string clock_text(std::uint64_t at, std::int64_t utc_offset) {
  if (at == 0) {
    return {};
  }
  const std::int64_t local = static_cast<std::int64_t>(at) + utc_offset;
  const std::int64_t of_day = ((local % 86400) + 86400) % 86400;
  char out[8];
  std::snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60));
  return out;
}

bool journal_page(ui::Ui& ui, const std::vector<JournalEntry>& events, const ViewerView& viewer,
                  std::int64_t utc_offset, ViewerCommands& commands) {
  page_header(ui);
  bool sign_in = false;
  full_width_card(
      ui, [&](ui::Ui& card) { sign_in = connections_card(card, viewer, utc_offset, commands); });
  full_width_card(ui, [&](ui::Ui& card) { events_card(card, events, utc_offset); });
  return sign_in;
}

}  // namespace ostrel::client_ui::supporter
