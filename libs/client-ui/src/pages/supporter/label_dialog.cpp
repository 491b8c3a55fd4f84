#include "ostrel/client_ui/pages/supporter/label_dialog.hpp"

#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

constexpr float kButtonHeight = 32.0f;
constexpr float kRowSpacing = 8.0f;

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The tinted tile with the kind's icon, the title and the device's code.
void dialog_heading(ui::Ui& ui, const LabelDialogView& view) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 10.0f;
    tinted_icon_tile(row, view.company ? icons::building : icons::tag, p.accent);
    row.vertical([&](ui::Ui& text) {
      text.spacing_mut().item_spacing.y = 2.0f;
      text.add(ui::Label(page_title_text(tr(view.company ? "Şirkete ekle" : "Takma ad ver"))));
      text.add(ui::Label(muted_label_text(i18n::interpolate_placeholders(
          tr("ID {code}"), {{"code", group_in_threes(view.code)}}))));
    });
  });
}

// Items of the given widths drawn row by row, a new row where the next one
// does not fit (the toolkit's wrapping rows cannot move a widget that draws
// in a scope of its own).
template <typename Draw>
void flow(ui::Ui& ui, const std::vector<float>& widths, float spacing, Draw&& draw) {
  const auto starts = flow_row_starts(widths, ui.available_width(), spacing);
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = spacing;
    for (std::size_t r = 0; r < starts.size(); ++r) {
      const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : widths.size();
      col.horizontal([&](ui::Ui& row) {
        row.spacing_mut().item_spacing.x = spacing;
        for (std::size_t i = starts[r]; i < end; ++i) {
          draw(row, i);
        }
      });
    }
  });
}

// The account's companies as chips; a click puts the company's name into
// the field.
// The label of a chip in the width: the name, or as much of it as fits
// followed by "…".
std::string chip_label(ui::Ui& ui, const std::string& name, float width) {
  if (segment_tab_width(ui, name) <= width) {
    return name;
  }
  std::string cut = name;
  while (!cut.empty()) {
    // Drop the last character: its continuation bytes, then its first byte.
    unsigned char c = 0;
    do {
      c = static_cast<unsigned char>(cut.back());
      cut.pop_back();
    } while (!cut.empty() && (c & 0xC0) == 0x80);
    if (segment_tab_width(ui, cut + "…") <= width) {
      break;
    }
  }
  return cut + "…";
}

void company_chips(ui::Ui& ui, const std::vector<std::string>& companies, std::string& text) {
  const std::size_t n = std::min(companies.size(), kMaxCompanyChips);
  std::vector<std::string> labels;
  std::vector<float> widths;
  for (std::size_t i = 0; i < n; ++i) {
    labels.push_back(chip_label(ui, companies[i], ui.available_width()));
    widths.push_back(segment_tab_width(ui, labels.back()));
  }
  std::optional<std::size_t> picked;
  flow(ui, widths, kRowSpacing, [&](ui::Ui& row, std::size_t i) {
    const ui::Response chip =
        segment_tab_button(row, std::nullopt, labels[i], company_chip_selected(companies[i], text));
    if (labels[i] != companies[i]) {
      chip.on_hover_text(companies[i]);
    }
    if (chip.clicked()) {
      picked = i;
    }
  });
  if (picked) {
    text = companies[*picked];
  }
}

// The button row: "Kaydet" (Enter in the field counts as it), the removal
// while the device has an alias or company, "Vazgeç".
LabelDialogResult alias_company_editor(ui::Ui& ui, const LabelDialogView& view,
                                       const std::string& text, bool enter) {
  LabelDialogResult out;
  const std::string trimmed(trim_white_space(text));
  const bool can_save = !trimmed.empty();
  struct Button {
    std::optional<Icon> icon;
    std::string_view label;
    ButtonTone tone;
    bool enabled;
  };
  std::vector<Button> buttons = {{icons::check, tr("Kaydet"), ButtonTone::Primary, can_save}};
  if (view.current) {
    buttons.push_back({std::nullopt, tr(view.company ? "Şirketten çıkar" : "Takma adı kaldır"),
                       ButtonTone::Neutral, true});
  }
  buttons.push_back({std::nullopt, tr("Vazgeç"), ButtonTone::Neutral, true});
  std::vector<float> widths;
  for (const Button& b : buttons) {
    widths.push_back(theme_button_width(ui, b.icon.has_value(), b.label, kMediumButton));
  }
  std::vector<bool> clicked(buttons.size(), false);
  flow(ui, widths, kRowSpacing, [&](ui::Ui& row, std::size_t i) {
    const Button& b = buttons[i];
    clicked[i] = theme_button(row, b.icon, b.label, b.tone, b.enabled, kMediumButton, kButtonHeight)
                     .clicked() &&
                 b.enabled;
  });
  if ((clicked[0] || enter) && can_save) {
    out.command = viewer::SavePeerLabel{view.code, trimmed, view.company};
    out.close = true;
  } else if (view.current && clicked[1]) {
    out.command = viewer::SavePeerLabel{view.code, std::string(), view.company};
    out.close = true;
  } else if (clicked.back()) {
    out.close = true;
  }
  return out;
}

}  // namespace

bool company_chip_selected(std::string_view company, std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.size() != company.size() || t.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (lower_ascii(t[i]) != lower_ascii(company[i])) {
      return false;
    }
  }
  return true;
}

std::vector<std::size_t> flow_row_starts(const std::vector<float>& widths, float width,
                                         float spacing) {
  std::vector<std::size_t> starts;
  float used = 0.0f;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (starts.empty() || used + spacing + widths[i] > width) {
      starts.push_back(i);
      used = widths[i];
    } else {
      used += spacing + widths[i];
    }
  }
  return starts;
}

LabelDialogResult alias_company_dialog(ui::Ui& ui, const LabelDialogView& view,
                                       LabelDialogEdit edit) {
  ui.set_width(ui.available_width());
  ui.spacing_mut().item_spacing = {8.0f, 10.0f};
  dialog_heading(ui, view);
  const Palette& p = current_palette();
  if (!view.signed_in) {
    ui.add(ui::Label(muted_label_text(tr("Takma adlar ve şirketler hesabınıza kaydedilir. Önce "
                                         "Hesap bölümünden giriş yapın.")))
               .wrap_mode(ui::TextWrapMode::Wrap));
    LabelDialogResult out;
    out.close = theme_button(ui, std::nullopt, tr("Tamam"), ButtonTone::Primary, true,
                             kMediumButton, kButtonHeight)
                    .clicked();
    return out;
  }
  if (view.company && !view.companies.empty()) {
    company_chips(ui, view.companies, edit.text);
  }
  const std::string hint(
      tr(view.company ? "Şirket adı, örn. Kelvor" : "Takma ad, örn. Muhasebe · Ayşe Yılmaz"));
  const ui::Response field = framed_text_input(
      ui,
      ui::TextEdit::singleline(edit.text).id(view.field).char_limit(kLabelLimit).hint_text(hint),
      0.0f, kButtonHeight);
  if (edit.focus_pending) {
    field.request_focus();
    edit.focus_pending = false;
  }
  const bool enter = field.lost_focus() && ui.ctx().input().key_pressed(ui::Key::Enter);
  ui.add(ui::Label(ui::RichText(std::string(tr("Yalnızca siz görürsünüz; uygulamada, destek "
                                               "merkezinde ve raporlarda kullanılır.")))
                       .with_color(p.text_muted))
             .wrap_mode(ui::TextWrapMode::Wrap));
  return alias_company_editor(ui, view, edit.text, enter);
}

}  // namespace ostrel::client_ui::supporter
