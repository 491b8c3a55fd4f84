#include "ostrel/client_ui/bodies/session_card.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

constexpr std::string_view kSeparator = " · ";

std::string joined(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < std::min(to, parts.size()); ++i) {
    if (!out.empty()) {
      out += kSeparator;
    }
    out += parts[i];
  }
  return out;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The card's buttons: the window to the front (live sessions only), and the
// end of the session; "Bağlantıyı kes" goes under the other button when the
// card is too narrow for both (the sidebar's is), never cut.
void session_card_action_row(ui::Ui& ui, const SessionCardActions& data, ViewerCommands& commands) {
  ui.spacing_mut().item_spacing.y = 6.0f;
  const std::string_view focus_label = tr("Pencereyi öne getir");
  const std::string_view end_label = tr("Bağlantıyı kes");
  constexpr float kGap = 6.0f;
  const bool one_row = theme_button_width(ui, true, focus_label, kSmallButton) + kGap +
                           theme_button_width(ui, true, end_label, kMediumButton) <=
                       ui.available_width();
  auto buttons = [&](ui::Ui& row) {
    row.spacing_mut().item_spacing = {kGap, kGap};
    if (theme_button(row, icons::window, focus_label, ButtonTone::Neutral, data.live, kSmallButton,
                     32.0f)
            .clicked() &&
        data.live) {
      commands.emplace_back(viewer::FocusSession{data.session});
    }
    if (theme_button(row, icons::stop, end_label, ButtonTone::Danger, true, kMediumButton, 32.0f)
            .clicked()) {
      commands.emplace_back(viewer::EndSession{data.session});
    }
  };
  if (one_row) {
    ui.horizontal(buttons);
  } else {
    ui.vertical(buttons);
  }
}

}  // namespace

StatusLineChoice status_line_choice(std::string_view status) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = status.find(kSeparator);
    const std::string_view part = status.substr(0, at);
    if (!blank(part)) {
      parts.push_back(part);
    }
    if (at == std::string_view::npos) {
      break;
    }
    status.remove_prefix(at + kSeparator.size());
  }
  const std::size_t n = parts.size();
  return {{joined(parts, 0, 2), joined(parts, 2, n)}, {joined(parts, 0, 1), joined(parts, 1, n)}};
}

const StatusLineTexts& shown_status_lines(const StatusLineChoice& choice, bool paired_fits) {
  return paired_fits ? choice.paired : choice.split;
}

void session_card_header(ui::Ui& ui, const SessionCardHeader& header, std::string_view name,
                         const std::function<void(ui::Ui&, std::string_view, float)>& trailing) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 8.0f;
    auto [rect, resp] = row.allocate_exact_size({28.0f, 28.0f}, ui::Sense::hover());
    letter_avatar(row.painter(), rect, header.initials, header.color);
    float width = 0.0f;
    row.scope([&](ui::Ui& text) {
      text.set_max_width(150.0f);
      const ui::Response r = text.add(
          ui::Label(
              ui::RichText(std::string(name)).with_font(inter_semibold(14.0f)).with_color(p.text))
              .truncate());
      width = r.rect.width();
    });
    if (trailing) {
      trailing(row, name, width);
    }
  });
}

void session_card_line(ui::Ui& ui, std::string_view left, std::string_view right) {
  const Palette& p = current_palette();
  const float w = ui.available_width();
  ui.allocate_ui_with_layout(
      {w, 18.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
        row.set_min_size({w, 18.0f});
        row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
          if (!right.empty()) {
            rtl.add(ui::Label(
                ui::RichText(std::string(right)).with_font(inter(12.0f)).with_color(p.text_muted)));
          }
          rtl.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& ltr) {
            ltr.add(ui::Label(
                        ui::RichText(std::string(left)).with_font(inter(12.0f)).with_color(p.link))
                        .truncate());
          });
        });
      });
}

void session_card_body(ui::Ui& ui, const SessionCardData& card, ViewerCommands& commands) {
  const Palette& p = current_palette();
  ui.set_min_width(ui.available_width());
  ui.spacing_mut().item_spacing.y = 8.0f;
  session_card_header(ui, card.header, card.name, {});
  ui.scope([&](ui::Ui& lines) {
    lines.spacing_mut().item_spacing.y = 2.0f;
    const StatusLineChoice choice = status_line_choice(card.status);
    const float paired_width =
        lines.painter().layout_no_wrap(choice.paired.first, inter(12.0f), p.link)->size().x;
    const StatusLineTexts& shown =
        shown_status_lines(choice, paired_width <= lines.available_width());
    for (const std::string* text : {&shown.first, &shown.second}) {
      if (!text->empty()) {
        session_card_line(lines, *text, {});
      }
    }
  });
  if (card.phase == ViewerPhase::Connected && card.extra) {
    ui.add_space(4.0f);
    card.extra(ui);
  }
  ui.add_space(6.0f);
  session_card_action_row(ui, card.actions, commands);
}

std::string session_card_name(const ViewerSessionInfo& session) {
  return blank(session.peer_name) ? session.peer_code : session.peer_name;
}

void sidebar_session_cards(ui::Ui& ui, const std::vector<ViewerSessionInfo>& sessions,
                           ViewerCommands& commands) {
  const Palette& p = current_palette();
  for (const ViewerSessionInfo& s : sessions) {
    if (s.phase == ViewerPhase::Ended) {
      continue;
    }
    const bool live = s.phase == ViewerPhase::Connected;
    const ui::Color32 accent = live ? p.success : p.warning;
    const auto border_alpha =
        static_cast<std::uint8_t>(std::floor(static_cast<float>(accent.a) * 0.45f + 0.5f));
    ui.add_space(10.0f);
    ui.push_id("session_card_" + std::to_string(s.session), [&](ui::Ui& scoped) {
      ui::Frame::none()
          .with_fill(p.surface)
          .with_stroke({1.0f, at_alpha(accent, border_alpha)})
          .with_corner_radius(ui::CornerRadius(14.0f))
          .with_inner_margin(ui::Margin::same(12.0f))
          .show(scoped, [&](ui::Ui& card) {
            SessionCardData data;
            data.name = session_card_name(s);
            data.header = {chat::name_initials(data.name), accent};
            data.status = i18n::tr_composite(s.status);
            data.phase = s.phase;
            data.actions = {s.session, live};
            session_card_body(card, data, commands);
          });
    });
  }
}

}  // namespace ostrel::client_ui
