#include "ostrel/client_ui/pages/supporter/contact_book.hpp"

#include <algorithm>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/supporter/code_entry.hpp"
#include "ostrel/client_ui/pages/supporter/code_field.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

void entry_row(ui::Ui& ui, const BookEntryInfo& entry, ViewerCommands& commands) {
  const Palette& p = current_palette();
  ui.push_id(entry.code, [&](ui::Ui& scope) {
    scope.horizontal([&](ui::Ui& row) {
      tinted_icon_tile(row, icons::user, p.accent);
      row.add_space(4.0f);
      row.vertical([&](ui::Ui& text) {
        text.spacing_mut().item_spacing.y = 1.0f;
        text.add(ui::Label(
            ui::RichText(entry.label).with_font(inter_semibold(14.5f)).with_color(p.text)));
        text.add(ui::Label(ui::RichText(group_in_threes(entry.code))
                               .with_font(mono(12.5f))
                               .with_color(p.text_muted)));
      });
      row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& end) {
        if (neutral_icon_button(end, icons::trash, tr("Rehberden sil"), 32.0f).clicked()) {
          commands.emplace_back(viewer::SaveBookEntry{entry.code, {}, true});
        }
      });
    });
  });
}

}  // namespace

std::optional<viewer::SaveBookEntry> book_entry_to_save(std::string_view name,
                                                        std::string_view id) {
  const std::string_view label = trim_white_space(name);
  auto digits = code_digits(id);
  if (label.empty() || !digits) {
    return std::nullopt;
  }
  return viewer::SaveBookEntry{std::move(*digits), std::string(label), false};
}

void contact_book_card(ui::Ui& ui, const ViewerView& viewer, std::string& name, std::string& id,
                       ViewerCommands& commands) {
  theme_section(ui, icons::bookmark, tr("Kişisel rehber"),
                tr("Tarayıcıdan bağlanan kişilerin adları web ile eşitlenir."));
  for (const BookEntryInfo& entry : viewer.book_entries) {
    row_rule(ui);
    entry_row(ui, entry, commands);
  }
  row_rule(ui);
  ui.horizontal_top([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 12.0f;
    const float half = std::max((row.available_width() - 12.0f) / 2.0f, 40.0f);
    row.allocate_ui_with_layout({half, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& c) {
      c.spacing_mut().item_spacing.y = 6.0f;
      form_field_caption(c, tr("Cihaz adı"));
      framed_text_input(c,
                        ui::TextEdit::singleline(name)
                            .id_salt("book_name")
                            .hint_text(std::string(tr("Örn. Ev bilgisayarı"))),
                        0.0f, 32.0f);
    });
    row.allocate_ui_with_layout({half, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& c) {
      // The code field's rules: digits only, grouped in threes as typed.
      id_input_field(c, c.id().with("book_id"), id, tr("Tarayıcı cihaz ID’si"), false);
    });
  });
  ui.add_space(4.0f);
  const auto entry = book_entry_to_save(name, id);
  if (theme_button(ui, icons::bookmark, tr("Rehbere kaydet"), ButtonTone::Neutral,
                   entry.has_value(), kMediumButton, 32.0f)
          .clicked() &&
      entry) {
    commands.emplace_back(*entry);
    name.clear();
    id.clear();
  }
}

}  // namespace ostrel::client_ui::supporter
