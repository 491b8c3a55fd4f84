/*
 * Draws the settings page: a heading, a row of tabs and the cards of the chosen tab.
 * draw_settings_page is the way in, and its caller may supply a tab's body through a callback that
 * takes precedence over the built-in cards. SettingsView is only read; changes leave as entries in
 * AppActions. What belongs to the page alone, the tab byte and the times of the copy notices, is
 * kept in SettingsPageState, which must outlive the frame.
 */
#include "ostrel/client_ui/pages/settings_page.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/bodies/copy_button.hpp"
#include "ostrel/client_ui/bodies/settings_tab.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// Kept untranslated and passed through tr where it is used: on a locked switch and once more below
// the access rows.
constexpr std::string_view kLocalOnly =
    "Bu izni yalnızca bu bilgisayarın başındaki kişi açabilir; uzaktan açılamaz. Bilgisayarın "
    "kendi faresini kullanın.";

// Draws straight into the Ui it is given and opens no card, as do access_rows and
// support_info_card; the caller supplies the frame around them.
void running_rows(ui::Ui& ui, const SettingsView& view, AppActions& actions) {
  const Palette& p = current_palette();
  theme_section(ui, icons::sliders, tr("Çalışma"),
                tr("Arka planda çalışırken yeni bir istek pencereyi açar."));
  row_rule(ui);
  const std::string_view background = tr("Bildirim alanında çalışmaya devam et");
  theme_setting_row(ui, icons::inbox, p.accent, background,
                    tr("Pencereyi kapatınca ostrel bildirim alanında açık kalır."), [&](ui::Ui& c) {
                      // Where the background mode is unavailable the switch reads off and is
                      // disabled, even if the setting is stored as on. `on` is a local copy, so
                      // the view itself does not change here.
                      bool on = view.background && view.background_available;
                      setting_switch(
                          c, background, on, view.background_available,
                          [](bool v) { return AppAction(action::SetRunInBackground{v}); }, actions);
                    });
  row_rule(ui);
  const std::string_view autostart = tr("Bilgisayar açılınca başlat");
  theme_setting_row(ui, icons::power, p.accent, autostart,
                    tr("Oturum açtığınızda ostrel arka planda hazır olur."), [&](ui::Ui& c) {
                      bool on = view.autostart;
                      setting_switch(
                          c, autostart, on, true,
                          [](bool v) { return AppAction(action::SetAutostart{v}); }, actions);
                    });
  row_rule(ui);
  appearance_section_ui(ui, view.theme, actions);
  row_rule(ui);
  language_section_ui(ui, view.language, actions);
}

// The label shows the id in groups of four, while the copy button gets it ungrouped, so no added
// spaces reach the clipboard.
void device_id_box(ui::Ui& ui, std::string_view device_id, double& copied_until) {
  const Palette& p = current_palette();
  ui::Frame::none()
      .with_fill(p.neutral_fill)
      .with_corner_radius(ui::CornerRadius(10.0f))
      .with_inner_margin({12.0f, 12.0f, 8.0f, 8.0f})
      .show(ui, [&](ui::Ui& inner) {
        inner.horizontal([&](ui::Ui& row) {
          // Leaves 42 points for the copy button: a row 400 wide gives the text 358. The text
          // never gets less than 120, which takes over once the row is narrower than 162.
          const float w = std::max(row.available_width() - 42.0f, 120.0f);
          row.allocate_ui_with_layout(
              {w, 32.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& text) {
                text.add(ui::Label(ui::RichText(group_long_code(device_id)).with_color(p.text)));
              });
          copy_button(row, device_id, tr("Kimliği kopyala"), copied_until);
        });
      });
}

// Shows one of two cards. Outside an account it explains the invite code and lets the caller draw
// the entry field, if a callback was given; inside one it shows this device's id.
void account_link_card(ui::Ui& ui, const SettingsView& view, SettingsPageState& state,
                       const std::function<void(ui::Ui&)>& invite_entry) {
  full_width_card(ui, [&](ui::Ui& card) {
    if (!view.in_account) {
      theme_section(card, icons::key, tr("Hesaba bağla"),
                    tr("İsteğe bağlı · Davet sayfasında ya da web hesabınızda oluşturulan tek "
                       "kullanımlık davet kodu"));
      if (invite_entry) {
        card.add_space(10.0f);
        invite_entry(card);
      }
      // Leaves the card's lambda, not the function; the card around it is still closed as usual.
      return;
    }
    theme_section(card, icons::id_card, tr("Bu cihazın kimliği"),
                  tr("Hesabınızdaki destekçiler bu kimlikle bağlanır."));
    card.add_space(10.0f);
    device_id_box(card, view.device_id, state.id_copied_until);
  });
}

// `tab` is the page's own tab byte, passed by reference so that the link at the bottom can switch
// to the Unattended tab.
void access_rows(ui::Ui& ui, const SettingsView& view, std::uint8_t& tab, AppActions& actions) {
  const Palette& p = current_palette();
  theme_section(ui, icons::shield, tr("Gelen bağlantılar"),
                tr("Bu bilgisayara kimin, nasıl bağlanabileceğini seçin."));
  // One access switch as data. The texts are untranslated until the row is drawn, and `make` is a
  // plain function pointer, so the lambdas in the table must not capture anything.
  struct Widening {
    Icon icon;
    std::string_view label;
    std::string_view explanation;
    bool value;
    AppAction (*make)(bool);
  };
  const Widening rows[] = {
      {icons::inbox, "Gelen bağlantı isteklerini kabul et",
       "Kapalıyken gelen her istek (otomatik izinli olanlar dahil) size sorulmadan reddedilir; "
       "destekçi “şu anda bağlantı isteklerini kabul etmiyor” mesajını görür. Bu bilgisayardan "
       "başka cihazlara bağlanmanız etkilenmez.",
       view.accept_incoming, [](bool on) { return AppAction(action::SetAcceptIncoming{on}); }},
      {icons::user_check, "Hesabımdan onaysız bağlantı",
       "Bu bilgisayarın bağlı olduğu hesapla bağlanırsanız onay sorulmaz.", view.own_account,
       [](bool on) { return AppAction(action::SetOwnAccountWithoutConsent{on}); }},
      {icons::folder, "Dosya aktarımına izin ver",
       "Onayınızla yalnızca ostrel Paylaşım klasörüne erişilir.", view.file_sharing,
       [](bool on) { return AppAction(action::SetFileSharing{on}); }},
  };
  bool any_locked = false;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Widening& r = rows[i];
    row_rule(ui);
    // Only a switch that is off counts as locked while the computer is controlled remotely, since
    // turning it on would widen access. With incoming requests on and file transfer off, the file
    // row gets the notice and the incoming row does not.
    const bool locked = view.remote_control && !r.value;
    any_locked = any_locked || locked;
    // The first row alone, accepting requests, greys its icon when it is off; the other rows keep
    // the accent colour either way.
    const ui::Color32 tile = i == 0 && !r.value ? p.text_muted : p.accent;
    theme_setting_row(ui, r.icon, tile, tr(r.label), tr(r.explanation), [&](ui::Ui& c) {
      // The switch stays enabled: while a remote supporter moves the
      // pointer, the backend's remote-input guard refuses the request, and
      // a switch that is off says so.
      bool shown = r.value;
      setting_switch(c, tr(r.label), shown, true, r.make, actions,
                     locked ? std::optional<std::string_view>(tr(kLocalOnly)) : std::nullopt);
    });
  }
  row_rule(ui);
  theme_setting_row(ui, icons::folder, p.accent, tr("ostrel Paylaşım klasörü"),
                    tr("Gelen dosyalar buraya düşer; gönderilecekleri buraya koyun."),
                    [&](ui::Ui& c) { open_share_folder_button(c, actions); });
  row_rule(ui);
  ui.horizontal([&](ui::Ui& row) {
    row.add_space(50.0f - row.spacing().item_spacing.x);
    if (link_button(row, tr("Otomatik izinli kişileri yönet"), true).clicked()) {
      // draw_settings_page read the byte before this card was drawn, so the other tab's cards
      // appear from the next frame.
      tab = static_cast<std::uint8_t>(SettingsTab::Unattended);
    }
  });
  // Shown once below the list, however many rows are locked.
  if (any_locked) {
    ui.add_space(8.0f);
    ui.add(ui::Label(ui::RichText(std::string(tr(kLocalOnly))).with_color(p.text_muted)));
  }
}

void support_info_card(ui::Ui& ui, const SettingsView& view, SettingsPageState& state) {
  const Palette& p = current_palette();
  theme_section(ui, icons::search, tr("Destek bilgileri"),
                tr("Sorun bildirirken bu bilgileri destek ekibiyle paylaşın."));
  row_rule(ui);
  theme_setting_row(
      ui, icons::tag, p.accent, tr("Tanı kodu"),
      tr("Bu çalıştırmanın kimliği; destek ekibi kayıtları bu kodla bulur. "
         "Uygulama her açılışta yeni bir kod alır."),
      [&](ui::Ui& c) { diagnostic_code_button(c, view.diagnostic_code, state.code_copied_until); });
  row_rule(ui);
  theme_setting_row(ui, icons::info, p.accent, tr("Sürüm"), std::nullopt,
                    [&](ui::Ui& c) { version_label(c, view.version); });
  ui.add_space(4.0f);
  ui.add(ui::Label(
      ui::RichText(std::string(tr("Bağlantılarınız ve dosya aktarımlarınız Günlük sayfasındadır.")))
          .with_color(p.text_muted)));
}

// The devices tab's notice that the trust records could not be read, so
// the lists below may miss devices.
void trust_store_error_card(ui::Ui& ui, const SettingsView& view) {
  // Draws nothing while the records are readable, so the Devices tab can call it unconditionally.
  if (!view.trust_store_unreadable) {
    return;
  }
  const Palette& p = current_palette();
  tinted_frame(ui, p.warning, [&](ui::Ui& inner) {
    inner.set_width(inner.available_width());
    inner.horizontal_top([&](ui::Ui& row) {
      icon_image(row, icons::alert, 16.0f, p.warning);
      row.add(ui::Label(ui::RichText(std::string(tr("Güven kayıtları okunamadı; liste eksik "
                                                    "olabilir. Ayrıntı Günlük'te.")))
                            .with_color(p.text_secondary))
                  .wrap_mode(ui::TextWrapMode::Wrap));
    });
  });
  ui.add_space(2.0f);
}

}  // namespace

// Turns the stored byte into a tab and falls back to General for values past Diagnostics. That
// bound makes Diagnostics the last tab: one placed after it would open General until the bound is
// moved.
SettingsTab settings_tab_of(std::uint8_t byte) {
  return byte <= static_cast<std::uint8_t>(SettingsTab::Diagnostics)
             ? static_cast<SettingsTab>(byte)
             : SettingsTab::General;
}

// A missing workspace is tested first, so its title and description win even while a session is
// hosted; a hosted session changes the title alone. The texts come back untranslated, and
// welcome_intro_ui translates them.
SettingsHeading settings_heading(bool has_workspace, bool host_session) {
  SettingsHeading h{"Uzak destek · cihaz", "Sizin cihazınız. Sizin kontrolünüz.",
                    "Bağlantı isteklerini, otomatik izinleri ve çalışma biçimini buradan yönetin."};
  if (!has_workspace) {
    h.title = "Birlikte başlayalım.";
    h.description = "Misafir bağlantı kodunuz sunucudan alınıyor.";
  } else if (host_session) {
    h.title = "Destek yanınızda.";
  }
  return h;
}

// The ids are what draw_settings_tabs writes into the tab byte and settings_tab_of later reads
// back, so they must match the values of SettingsTab. A spec owns its label and warning as
// strings, which lets the tab row hold views of them.
std::vector<SettingsTabSpec> settings_tab_specs(const SettingsView& view) {
  auto warn = [](bool on, std::string_view text) -> std::optional<std::string> {
    return on ? std::optional<std::string>(std::string(tr(text))) : std::nullopt;
  };
  std::string grants(tr("Otomatik İzinler"));
  // The number is added after translation, so three grants read "Otomatik İzinler · 3" and none
  // leaves the bare label.
  if (view.grant_count > 0) {
    grants += " · " + std::to_string(view.grant_count);
  }
  return {
      {0, std::string(tr("Genel")), std::nullopt},
      {1, std::string(tr("Erişim")),
       warn(!view.accept_incoming,
            "Gelen istekler kapalı: şu anda kimse bu bilgisayara bağlanamaz.")},
      {2, grants, warn(view.grants_save_failed, "İzinler kaydedilemedi. Otomatik erişim kapalı.")},
      {3, std::string(tr("Cihazlar")),
       warn(view.trust_store_unreadable,
            "Güven kayıtları okunamadı; liste eksik olabilir. Ayrıntı Günlük'te.")},
      {4, std::string(tr("Tanılama")), std::nullopt},
  };
}

// Splits a long code into groups of four for reading: "ABCDEFGHIJKL" becomes "ABCD EFGH IJKL".
// Text under 12 bytes, or text that already has a space, comes back unchanged, so grouping a
// second time does no harm.
std::string group_long_code(std::string_view text) {
  if (text.size() < 12 || text.find(' ') != std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    if (i > 0) {
      out.push_back(' ');
    }
    // substr stops at the end of the text, so 14 characters end in a group of two.
    out.append(text.substr(i, 4));
  }
  return out;
}

void welcome_intro_ui(ui::Ui& ui, const SettingsView& view) {
  const SettingsHeading h = settings_heading(view.has_workspace, view.host_session);
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 4.0f;
    col.add(ui::Label(caps_caption_text(tr(h.caption))));
    col.add(ui::Label(page_title_text(tr(h.title))));
    col.add(ui::Label(muted_label_text(tr(h.description))));
  });
  // The space is 20 less the item spacing, and none if the spacing is larger: a spacing of 12
  // leaves 8. Rounding to steps of 1/32 turns 7.3 into 7.3125.
  const float gap = std::max(20.0f - ui.spacing().item_spacing.y, 0.0f);
  ui.add_space(std::round(gap * 32.0f) / 32.0f);
}

void draw_settings_tabs(ui::Ui& ui, const SettingsView& view, std::uint8_t& tab) {
  // Must stay alive through the loop, because the entries and warnings hand out views into these
  // strings.
  const std::vector<SettingsTabSpec> specs = settings_tab_specs(view);
  // Copied first, since a click writes `tab` in the middle of the loop; all tabs of this frame are
  // then compared with the same value.
  const std::uint8_t current = tab;
  ui.horizontal_wrapped([&](ui::Ui& row) {
    row.spacing_mut().item_spacing = {18.0f, 12.0f};
    for (const SettingsTabSpec& s : specs) {
      std::optional<std::string_view> warning;
      if (s.warning) {
        warning = *s.warning;
      }
      const SettingsTabEntry entry{s.id, s.label, current, warning};
      if (settings_tab(row, entry)) {
        tab = s.id;
      }
    }
  });
}

void draw_settings_page(ui::Ui& ui, const SettingsView& view, SettingsPageState& state,
                        AppActions& actions,
                        const std::function<bool(ui::Ui&, SettingsTab)>& tab_body,
                        const std::function<void(ui::Ui&)>& invite_entry) {
  welcome_intro_ui(ui, view);
  // The body follows the byte as it was when the frame began: a click on a
  // tab shows its cards from the next frame on.
  const SettingsTab shown = settings_tab_of(state.tab);
  draw_settings_tabs(ui, view, state.tab);
  ui.add_space(2.0f);
  // The callback sees the tab first. True means it drew the body and the page ends here; false, or
  // no callback at all, leads on to the built-in cards.
  if (tab_body && tab_body(ui, shown)) {
    return;
  }
  switch (shown) {
    case SettingsTab::General:
      full_width_card(ui, [&](ui::Ui& card) { running_rows(card, view, actions); });
      account_link_card(ui, view, state, invite_entry);
      break;
    case SettingsTab::Access:
      full_width_card(ui, [&](ui::Ui& card) { access_rows(card, view, state.tab, actions); });
      break;
    case SettingsTab::Unattended:
      full_width_card(ui, [&](ui::Ui& card) {
        theme_section(card, icons::user_check, tr("Otomatik izinli kullanıcılar"),
                      tr("Bu kişiler onay beklemeden bağlanır. Değişiklikler süren oturuma da "
                         "uygulanır; o oturuma hiç verilmemiş izinler sonraki bağlantıda "
                         "açılır."));
      });
      break;
    case SettingsTab::Devices:
      trust_store_error_card(ui, view);
      full_width_card(ui, [&](ui::Ui& card) {
        theme_section(card, icons::key, tr("Tanınan cihazlar"),
                      tr("Anahtarı değişirse bağlanmadan önce uyarılırsınız."));
      });
      break;
    case SettingsTab::Diagnostics:
      // support_info_card brings no frame, so the fill, border, shadow and the stretch to the full
      // width are all set here.
      ui::Frame::none()
          .with_fill(current_palette().surface)
          .with_stroke({1.0f, current_palette().border})
          .with_corner_radius(ui::CornerRadius(18.0f))
          .with_inner_margin(ui::Margin::same(14.0f))
          .with_shadow({{0.0f, 4.0f}, 16.0f, 0.0f, current_palette().shadow_soft})
          .show(ui, [&](ui::Ui& card) {
            card.set_min_width(card.available_width());
            support_info_card(card, view, state);
          });
      break;
  }
}

}  // namespace ostrel::client_ui
