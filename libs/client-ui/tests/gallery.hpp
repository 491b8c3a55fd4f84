/*
 * Lays the kit's widgets out in three columns of a central panel and notes, by name, where chosen
 * ones landed. draw() first sets the theme from the State, then hands the State's values to the
 * widgets and overwrites its rectangles, so a caller draws and then reads the positions of that
 * same frame. column() fixes a column's width and card() puts a group of widgets on a bordered
 * surface; both run their body before they return. Widgets that can ask for something get a list
 * held by the State, which shows afterwards whether drawing alone made a request.
 */
#pragma once

// The widget gallery: every widget of the kit in one frame, with the
// rectangles the probes look at.
#include <map>
#include <string>

#include "ostrel/client_ui/theme/appearance_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::gallery {

// Keep one State over all frames of a run: draw() takes every changing value from it and stores
// its results in it.
struct State {
  bool dark = false;
  // Used twice in a frame: by the first toggle in the middle column and by the autostart row in
  // the right one.
  bool switch_on = true;
  bool switch_off = false;
  // The value itself is on; this switch differs from the two others in the false that draw()
  // passes after it.
  bool switch_disabled = true;
  float level = 1.0f;
  // Starts empty, so that its input shows the hint text; the one fed from `filled` shows a value.
  std::string field;
  std::string filled = "123 456 789";
  double copied_until = 0.0;
  // draw() never clears this list, so an entry made in one frame is still there after the last.
  AppActions actions;
  AccountRequests requests;
  // Rectangles of the last frame, in points, by name.
  std::map<std::string, ui::Rect> rects;
};

// Gives the body a top-down area of the given width and of the height left in the row.
inline void column(ui::Ui& ui, float width, const std::function<void(ui::Ui&)>& body) {
  ui.allocate_ui_with_layout({width, ui.available_height()}, ui::Layout::top_down(ui::Align::Min),
                             [&](ui::Ui& c) {
                               // Pins the child to the width too, so that what the body measures
                               // with available_width() is the column and not the rest of the row.
                               c.set_width(width);
                               body(c);
                             });
}

// The body is called inside the frame, during this call, so it may capture the caller's locals by
// reference.
inline void card(ui::Ui& ui, const std::function<void(ui::Ui&)>& body) {
  // Read on each call and not kept: the colours are those of the theme that draw() set at its
  // start.
  const Palette& p = current_palette();
  ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, p.border})
      .with_corner_radius(ui::CornerRadius(14.0f))
      .with_inner_margin(ui::Margin::symmetric(14.0f, 12.0f))
      .show(ui, [&](ui::Ui& inner) {
        // Stretches the card over the whole column even when its content is narrow. In the
        // 360-point column the two side margins of 14 leave at most 332 points for the body.
        inner.set_min_width(inner.available_width());
        body(inner);
      });
}

inline void draw(ui::Context& ctx, State& s) {
  // Has to come before current_palette(): the colours passed below, and those the cards look up
  // for themselves, follow the theme set here.
  set_theme_dark(ctx, s.dark);
  const Palette& p = current_palette();
  // Entries are overwritten by name and never erased. The names are the same in each frame, so a
  // second frame leaves no stale rectangle behind.
  auto& r = s.rects;
  // The 20-point margin leaves a strip of bare background around the columns, which is where the
  // background colour is sampled.
  ui::CentralPanel()
      .frame(ui::Frame::none().with_fill(p.background).with_inner_margin(ui::Margin::same(20.0f)))
      .show(ctx, [&](ui::Ui& ui) {
        ui.horizontal_top([&](ui::Ui& row) {
          // Set before the first column is added, as it is the gap between the columns.
          row.spacing_mut().item_spacing.x = 20.0f;
          column(row, 360.0f, [&](ui::Ui& c) {
            page_header(c, "Sohbet", "Oturum sohbeti",
                        std::string_view("Oturumun mesajları burada görünür."), [&](ui::Ui& t) {
                          neutral_icon_button(t, icons::external, "Ayrı pencere", 32.0f);
                        });
            card(c, [&](ui::Ui& k) {
              theme_section(
                  k, icons::clock, "son etkinlikler",
                  std::string_view(
                      "Son 100 bağlantı. Giden bağlantılara tek tıkla yeniden bağlanın."));
              // Taken before the next two sections are added, so it covers only the first one,
              // with its title and its detail line. Moved further down, it would span the whole
              // card content.
              r["section"] = k.min_rect();
              theme_section(k, icons::refresh, "son adım: yeniden başlatın", std::nullopt,
                            [&](ui::Ui& t) { restart_now_button(t, s.actions); });
              theme_section(k, icons::stop, "engellenen cihazlar", std::nullopt, [&](ui::Ui& t) {
                device_count_controls(t, 3, "Engellenen cihazlar bağlanamaz.");
              });
            });
            // This is the column so far, page header included, and not the card alone. Its lower
            // edge is the card's, because the card was added last; keep the line ahead of the
            // space and frames below, and use only the bottom of this rectangle.
            r["card"] = c.min_rect();
            c.add_space(4.0f);
            tinted_frame(c, p.warning, [&](ui::Ui& f) {
              f.add(
                  ui::Label(muted_label_text("Gelen istekler kapalı: şu anda kimse bağlanamaz.")));
            });
            r["caps"] = c.add(ui::Label(caps_caption_text("bağlantı bilgisi"))).rect;
            const ui::Response title = c.add(ui::Label(page_title_text("ayarlar ve izinler")));
            r["page_title"] = title.rect;
            // One selected tab with an icon and one unselected without, both recorded so that
            // their fills can be compared with the palette.
            c.horizontal([&](ui::Ui& h) {
              r["segment_on"] = segment_tab_button(h, icons::chat, "Sohbet", true).rect;
              r["segment_off"] = segment_tab_button(h, std::nullopt, "Dosya", false).rect;
            });
            c.horizontal([&](ui::Ui& h) {
              tab_label(h, "Genel", true, 200.0f);
              tab_label(h, "Otomatik İzinler", false, 70.0f);
            });
            c.add_space(6.0f);
            // The result is not acted on, so the banner is drawn in every frame whatever it
            // returns.
            const bool dismissed = tinted_banner_frame(c, p.accent, [&](ui::Ui& b, bool&) {
              b.add(ui::Label(ui::RichText("Yeni sürüm hazır.").with_color(p.text)));
            });
            (void)dismissed;
            c.horizontal([&](ui::Ui& h) {
              pill_badge(h, icons::check, "Ekli", p.success);
              // The empty text covers the badge that has an icon and no label.
              pill_badge(h, icons::check, "", p.accent);
              status_pill(h, p.success, true, "Verildi");
              pulsing_status_dot(h, p.pending, true);
              recording_badge(h, 6005);
            });
            // Two different chips: one with an icon that senses only hovering, one without an
            // icon, in the monospaced font, that senses clicks.
            c.horizontal([&](ui::Ui& h) {
              outlined_chip(h, ChipIcon{icons::clock, 12.0f}, "2 dk kaldı",
                            ui::FontId::proportional(12.0f), p.accent, ui::Sense::hover());
              outlined_chip(h, std::nullopt, "v1.4.2", mono(12.0f), p.text_muted,
                            ui::Sense::click_only());
              // letter_avatar() gets a painter and a rectangle, so the space is reserved here
              // first; otherwise the star that follows would be laid out over the avatar.
              const auto [av, avr] = h.allocate_exact_size({32.0f, 32.0f}, ui::Sense::hover());
              letter_avatar(h.painter(), av, "AY", p.accent);
              r["icon"] = icon_image(h, icons::star_fill, 24.0f, p.accent).rect;
            });
          });
          column(row, 330.0f, [&](ui::Ui& c) {
            // The four enabled tones are recorded under their own names, since each has its own
            // fill colour to check.
            const ui::Response primary = theme_button(
                c, icons::user_plus, "Ekle", ButtonTone::Primary, true, kMediumButton, 32.0f);
            r["primary"] = primary.rect;
            const ui::Response neutral = theme_button(
                c, icons::folder, "Klasörü aç", ButtonTone::Neutral, true, kSmallButton, 32.0f);
            r["neutral"] = neutral.rect;
            r["danger"] =
                theme_button(c, icons::trash, "Sil", ButtonTone::Danger, true, kSmallButton, 32.0f)
                    .rect;
            r["positive"] = theme_button(c, icons::check, "Kabul et", ButtonTone::Positive, true,
                                         kLargeButton, 42.0f)
                                .rect;
            // The primary tone again, with the flag after it false. Its rectangle is not kept, so
            // it appears in the screenshots but is not probed.
            theme_button(c, std::nullopt, "Kapalı", ButtonTone::Primary, false, kSmallButton,
                         32.0f);
            c.horizontal([&](ui::Ui& h) {
              theme_button_with_tooltip(h, icons::copy, "Kopyala", "Kopyalar", true, 32.0f,
                                        ButtonTone::Neutral);
              // The badge is placed by this button's Response, so the button has to be added
              // first.
              const ui::Response chat = neutral_icon_button(h, icons::chat, "Sohbet", 32.0f);
              count_badge(h, chat, 3, p.danger);
              neutral_button(h, icons::refresh, "Yenile");
              round_icon_button(h, icons::mic, "Mikrofon", p.accent, 32.0f);
              bare_icon_button(h, icons::x, "Kapat");
              info_icon_with_tooltip(h, "Bilgi", p.text_muted);
            });
            // The two toggles differ in their first flag, which puts both states into the same
            // picture; the menu choices below do likewise.
            c.horizontal([&](ui::Ui& h) {
              icon_text_button(h, icons::fullscreen, "Tam ekran", p.text_secondary, 0.0f);
              icon_text_toggle(h, icons::mic, "Mikrofon", true, true, p.accent, 0.0f);
              icon_text_toggle(h, icons::volume, "Ses", false, true, p.accent, 0.0f);
            });
            c.horizontal([&](ui::Ui& h) {
              menu_choice_button(h, icons::fit, "Sığdır", true, true, p.accent);
              menu_choice_button(h, icons::actual_size, "Gerçek boyut", false, true, p.accent);
              menu_choice_icon_button(h, icons::fullscreen, "Tam ekran", false, true, p.accent);
            });
            link_button(c, "Ayrıntıları göster", true);
            form_field_caption(c, "Bağlantı kodu");
            // The field has the keyboard focus: its outline is the accent.
            const ui::Id field_id = ui::Id::new_("gallery_field");
            // Asked for again in each frame. The input must carry this same explicit id, or the
            // request would name no widget.
            c.ctx().request_focus(field_id);
            const ui::Response field = framed_text_input(
                c, ui::TextEdit::singleline(s.field).hint_text("9 haneli kod").id(field_id), 0.0f,
                42.0f);
            r["field"] = field.rect;
            // Not recorded: the probes look at the empty, focused input above.
            framed_text_input(c, ui::TextEdit::singleline(s.filled), 32.0f, 32.0f);
            c.horizontal([&](ui::Ui& h) {
              r["switch_on"] = toggle_switch(h, s.switch_on, true, 40.0f, 24.0f).rect;
              r["switch_off"] = toggle_switch(h, s.switch_off, true, 40.0f, 24.0f).rect;
              toggle_switch(h, s.switch_disabled, false, 40.0f, 24.0f);
            });
            level_slider(c, "Ses düzeyi", s.level, 1.5f, c.available_width() - 12.0f, true, true);
            // Each bar has its own id, so that no two share state kept under an id. Only this
            // plain one is recorded, as its fill is a flat colour.
            const ui::Response bar =
                progress_bar(c, c.id().with("bar1"), 0.6f, p.accent, ProgressStyle::Plain, 8.0f);
            r["progress"] = bar.rect;
            progress_bar(c, c.id().with("bar2"), 0.4f, p.success, ProgressStyle::Sheen, 8.0f);
            progress_bar(c, c.id().with("bar3"), 0.0f, p.pending, ProgressStyle::Indeterminate,
                         6.0f);
            // Reserves the space for the two painted shapes below, which take no room of their
            // own. Shrinking by 18 on each side leaves a pill 56 - 36 = 20 points high inside the
            // dashed outline.
            const auto [zone, zr] =
                c.allocate_exact_size({c.available_width(), 56.0f}, ui::Sense::hover());
            dashed_rounded_rect(c.painter(), zone, 12.0f, {1.5f, p.border_strong});
            gradient_pill(c.painter(), zone.shrink(18.0f), p.accent, p.success);
          });
          // Takes what the other columns leave. In a window 1160 points wide that is 1160 - 40
          // (margins) - 360 - 330 - 40 (two gaps) = 390. With less than 300 left the column keeps
          // 300 and runs past the edge.
          column(row, std::max(row.available_width(), 300.0f), [&](ui::Ui& c) {
            card(c, [&](ui::Ui& k) {
              // The choice is derived from the same flag as the palette, so the selected entry
              // agrees with the colours around it.
              appearance_section_ui(k, s.dark ? ThemeChoice::Dark : ThemeChoice::Light, s.actions);
              language_section_ui(k, i18n::Language::Turkish, s.actions);
              theme_setting_row(
                  k, icons::sunrise, p.accent, "bilgisayar açılınca başlat",
                  std::string_view("Oturum açıldığında arka planda başlar."), [&](ui::Ui& t) {
                    // The lambda turns a switch state into the action to request. The gallery only
                    // collects such actions and carries none out.
                    setting_switch(
                        t, "bilgisayar açılınca başlat", s.switch_on, true,
                        [](bool on) { return AppAction(action::SetAutostart{on}); }, s.actions);
                  });
              theme_setting_row(k, icons::badge, p.accent, "sürüm", std::nullopt,
                                [&](ui::Ui& t) { version_label(t, "1.4.2"); });
              theme_setting_row(k, icons::key, p.accent, "tanı kodu", std::nullopt, [&](ui::Ui& t) {
                diagnostic_code_button(t, "7QK-2MD-93X", s.copied_until);
              });
              theme_setting_row(
                  k, icons::shield, p.text_muted, "ekran kaydı", std::nullopt, [&](ui::Ui& t) {
                    // This chip gets an action to request; the granted one below gets none.
                    permission_chip(t, PermissionState::NotGranted, false,
                                    AppAction(action::SetAcceptIncoming{true}), s.actions);
                  });
              theme_setting_row(
                  k, icons::pointer, p.accent, "erişilebilirlik", std::nullopt, [&](ui::Ui& t) {
                    permission_chip(t, PermissionState::Granted, false, std::nullopt, s.actions);
                  });
            });
            c.add_space(4.0f);
            appearance_settings_ui(c, s.dark ? ThemeChoice::Dark : ThemeChoice::Light, 84.0f,
                                   false);
            c.add_space(4.0f);
            action_card(c, icons::chat, "Sohbeti aç",
                        "Mesaj yazmak için açın; yeni mesajlar burada sayılır.", 12);
            card(c, [&](ui::Ui& k) {
              theme_section(k, icons::user, "oturum açık", std::nullopt, [&](ui::Ui& t) {
                // The only widget here that is given the account requests; the others that take a
                // list share s.actions.
                security_page(t, "https://panel.example.test/", s.requests);
              });
              theme_section(k, icons::laptop, "bu bilgisayar hesaba bağlı", std::nullopt,
                            [&](ui::Ui& t) { linked_pill(t); });
            });
            // A scrolled list with right-aligned times: the bar has its own
            // strip beside them.
            card(c, [&](ui::Ui& k) {
              // The empty start value for a union: the first time label replaces it, where a zero
              // rectangle would stretch the result to the origin.
              ui::Rect rows = ui::Rect::nothing();
              // Declared outside the layout callback because its rectangle is needed after the
              // callback has returned.
              ui::ScrollAreaOutput out;
              k.allocate_ui_with_layout(
                  {k.available_width(), 96.0f}, ui::Layout::top_down(ui::Align::Min),
                  [&](ui::Ui& box) {
                    // Twelve rows of 20 points make at least 240, well over the 96 allowed, so the
                    // list has to scroll and its bar has something to show. The width does not
                    // shrink to the content, which keeps the bar at the right edge.
                    out = ui::ScrollArea::vertical()
                              .id_salt("gallery_list")
                              .auto_shrink(false, true)
                              .max_height(96.0f)
                              .show(box, [&](ui::Ui& list) {
                                for (int i = 1; i <= 12; ++i) {
                                  list.allocate_ui_with_layout(
                                      {list.available_width(), 20.0f},
                                      ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& h) {
                                        h.label("Cihaz " + std::to_string(i));
                                        // Takes the rest of the row and fills it from the right,
                                        // so the times end as close to the scroll bar as the
                                        // layout lets them.
                                        h.allocate_ui_with_layout(
                                            {h.available_width(), 20.0f},
                                            ui::Layout::right_to_left(ui::Align::Center),
                                            [&](ui::Ui& t) {
                                              // Runs for the rows scrolled out of view too, from
                                              // 12:11 to 12:22, so the union's right edge is that
                                              // of the widest reach of all twelve.
                                              rows = rows.union_with(
                                                  t.label("12:" + std::to_string(10 + i)).rect);
                                            });
                                      });
                                }
                              });
                  });
              // Both scroll entries are set after the list is laid out. The bar's strip lies
              // within the right end of this rectangle.
              r["scroll"] = out.inner_rect;
              r["scroll_rows"] = rows;
            });
          });
        });
      });
}

}  // namespace ostrel::client_ui::gallery
