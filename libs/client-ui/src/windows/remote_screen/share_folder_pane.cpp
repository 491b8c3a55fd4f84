/*
 * Draws the pane through which files pass between this computer's share folder and the peer's. The
 * upper half lists the files this side offers; the lower half takes a file name and queues a
 * request to fetch it or to fetch and print it. The typed name belongs to the caller and is edited
 * in place, and the commands go to the caller's list, so nothing is transferred here. One helper
 * turns the read right and the typed text into the name both buttons use, and the last copy's
 * status comes at the end.
 */
#include "share_folder_pane.hpp"

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/print_names.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::remote_screen {

using i18n::tr;

namespace {

constexpr float kRowHeight = 32.0f;
constexpr float kListHeight = 160.0f;

ui::Color32 divider_colour(const Palette& palette) {
  return palette.dark ? ui::Color32::from_rgb(0x2A, 0x34, 0x43)
                      : ui::Color32::from_rgb(0xDD, 0xE5, 0xF0);
}

// Neutral leaves the switch and shares the muted colour with any value outside the list. With no
// default case, a compiler can warn when a new kind is not handled.
ui::Color32 status_colour(const Palette& palette, ShareStatusKind kind) {
  switch (kind) {
    case ShareStatusKind::Progress:
      return palette.accent;
    case ShareStatusKind::Success:
      return palette.success;
    case ShareStatusKind::Failure:
      return palette.danger;
    case ShareStatusKind::Neutral:
      break;
  }
  return palette.text_muted;
}

ui::RichText header_text(std::string_view text, const Palette& palette) {
  return ui::RichText(std::string(text)).with_font(inter_semibold(13.0f)).with_color(palette.text);
}

// A name too long for the row is cut short, so each file keeps to a single line.
void file_row(ui::Ui& ui, const std::string& name, const Palette& palette) {
  ui.horizontal([&](ui::Ui& row) {
    row.set_min_height(kRowHeight);
    row.add(
        ui::Image(icons::file.source()).fit_to_exact_size({15.0f, 15.0f}).tint(palette.text_muted));
    row.add(
        ui::Label(ui::RichText(name).with_font(inter(13.0f)).with_color(palette.text)).truncate());
  });
}

}  // namespace

// The id depends on the session and not on the field's place in the layout, so the field stays the
// same widget when it moves between the one-line and two-line forms.
ui::Id share_name_field_id(std::uint64_t session) {
  return ui::Id::new_("share_fetch_name").with(session);
}

// Gives the name to ask for, or none without the read right or with blank text. Only the ends are
// trimmed: for two spaces, "a b.pdf" and a line break, first is 2 and last is 8, so 7 characters
// are kept and the inner space stays.
std::optional<std::string> share_request_name(const ShareFolderInfo& info, std::string_view text) {
  if (!info.can_read) {
    return std::nullopt;
  }
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

void share_folder_pane(ui::Ui& ui, const SharePaneInput& input, std::string& name,
                       ViewerCommands& commands) {
  const Palette& palette = current_palette();
  const ShareFolderInfo& info = input.info;
  // The scope keeps the changed item spacing from reaching what the caller draws after the pane.
  ui.scope([&](ui::Ui& pane) {
    pane.spacing_mut().item_spacing.y = 8.0f;
    // 1. No file right at all.
    if (!info.can_read && !info.can_write) {
      (void)tinted_frame(pane, palette.accent, [&](ui::Ui& frame) {
        frame.horizontal_top([&](ui::Ui& row) {
          row.add(ui::Image(icons::folder.source())
                      .fit_to_exact_size({16.0f, 16.0f})
                      .tint(palette.accent));
          row.add(ui::Label(ui::RichText(tr("Bu oturumda dosya izni yok. Karşı taraf bağlantıyı "
                                            "onaylarken dosya iznini de vermeli."))
                                .with_font(inter(13.0f))
                                .with_color(palette.text))
                      .wrap_mode(ui::TextWrapMode::Wrap));
        });
      });
    }
    // 2. and 3. What this side offers: its share folder.
    pane.horizontal([&](ui::Ui& row) {
      row.add(ui::Label(header_text(tr("Gönder"), palette)));
      (void)info_icon_with_tooltip(row,
                                   tr("Göndermek istediğiniz dosyayı “ostrel Paylaşım” klasörüne "
                                      "kopyalayın; klasördeki dosyalar burada listelenir."),
                                   palette.text_muted);
    });
    // The list does not depend on the rights: it is drawn even under the note that there is no
    // file right.
    if (input.files.empty()) {
      pane.add(ui::Label(
          ui::RichText(tr("Klasör boş.")).with_font(inter(13.0f)).with_color(palette.text_muted)));
    } else {
      ui::ScrollArea::vertical()
          .id_salt("share_files")
          .max_height(kListHeight)
          .auto_shrink(false, true)
          .show(pane, [&](ui::Ui& list) {
            list.spacing_mut().item_spacing.y = 2.0f;
            for (const auto& file : input.files) {
              file_row(list, file, palette);
            }
          });
    }
    // 4. The divider.
    {
      // The line is allocated as an item of its own, so the pane's spacing applies above and below
      // it.
      const auto [rect, response] =
          pane.allocate_exact_size({pane.available_width(), 1.0f}, ui::Sense::hover());
      (void)response;
      pane.painter().rect_filled(rect, ui::CornerRadius{}, divider_colour(palette));
    }
    // 5. and 6. What this side takes from the peer's share folder.
    pane.horizontal([&](ui::Ui& row) {
      row.add(ui::Label(header_text(tr("Al"), palette)));
      row.add(ui::Label(ui::RichText(tr("Karşı klasörden"))
                            .with_font(inter(13.0f))
                            .with_color(palette.text_muted)));
    });
    // Taken once, before the field is drawn: both buttons judge the same name, and a letter typed
    // in this frame counts from the next one. With only the write right it is none and both
    // buttons are disabled.
    const std::optional<std::string> wanted = share_request_name(info, name);
    // The buttons at the right end and the field in what they leave, on one
    // line where the field keeps room for its hint; else the field on a
    // line of its own above the buttons.
    const std::string hint(tr("Dosya adı, örn. rapor.pdf"));
    // The two 6-point gaps, one between the buttons and one before the field, match the item
    // spacing set in the button row below; change them together.
    const float buttons = theme_button_width(pane, true, tr("Yazdır"), kMediumButton) + 6.0f +
                          theme_button_width(pane, true, tr("Al"), kMediumButton) + 6.0f;
    const float hint_width =
        pane.painter().layout_no_wrap(hint, inter(13.0f), palette.text_muted)->size().x + 40.0f;
    // With 152 points of buttons and a hint that needs 200, the pane must be at least 352 points
    // wide for one line. Measuring the translated texts lets the switch follow the language.
    const bool one_line = pane.available_width() - buttons >= hint_width;
    // Runs once per frame, in one of the two places below; drawing it in both would give two
    // widgets the same id.
    const auto field = [&](ui::Ui& row) {
      (void)framed_text_input(
          row,
          ui::TextEdit::singleline(name).id(share_name_field_id(input.session)).hint_text(hint),
          0.0f, 32.0f);
    };
    if (!one_line) {
      (void)pane.allocate_ui_with_layout({pane.available_width(), 32.0f},
                                         ui::Layout::left_to_right(ui::Align::Center), field);
    }
    (void)pane.allocate_ui_with_layout(
        {pane.available_width(), 32.0f}, ui::Layout::right_to_left(ui::Align::Center),
        [&](ui::Ui& row) {
          row.spacing_mut().item_spacing.x = 6.0f;
          // "Yazdır" only for a name this computer's printer takes.
          const bool printable = wanted && session_extras::is_printable_file_name(*wanted);
          if (theme_button(row, icons::printer, tr("Yazdır"), ButtonTone::Neutral, printable,
                           kMediumButton, 32.0f)
                  .on_hover_text_any(tr("Dosyayı alıp bu bilgisayarın yazıcısında yazdırır "
                                        "(PDF, resim, metin)."))
                  .clicked() &&
              printable) {
            // The command carries its own copy of the trimmed name, so later typing does not
            // change a request already queued.
            commands.emplace_back(viewer::PrintFile{input.session, *wanted});
          }
          if (theme_button(row, icons::download, tr("Al"), ButtonTone::Neutral, wanted.has_value(),
                           kMediumButton, 32.0f)
                  .clicked() &&
              wanted) {
            commands.emplace_back(viewer::RequestRemoteFile{input.session, *wanted});
          }
          // The row fills from the right, so the field must be added last to get the space left of
          // the buttons.
          if (one_line) {
            field(row);
          }
        });
    // 7. The line of the last copy.
    if (info.status) {
      // The dot pulses only while a copy is in progress; its colour tells the other outcomes
      // apart. The text wraps, so a long message stays readable in a narrow pane.
      pane.horizontal([&](ui::Ui& row) {
        (void)pulsing_status_dot(row, status_colour(palette, info.status_kind),
                                 info.status_kind == ShareStatusKind::Progress);
        row.add(ui::Label(ui::RichText(i18n::tr_composite(*info.status))
                              .with_font(inter(13.0f))
                              .with_color(palette.text_secondary))
                    .wrap_mode(ui::TextWrapMode::Wrap));
      });
    }
  });
}

}  // namespace ostrel::client_ui::remote_screen
