/*
 * Draws the permissions page of the computer that receives help and turns clicks on it into
 * entries in the caller's action list. In each frame readiness_inputs picks the facts out of the
 * application state and readiness_rows turns them into rows; the ring, the heading, the texts and
 * the chips all derive from those same rows and their counts, so they agree within a frame. The
 * page keeps nothing between frames and only reads the state, so a granted permission shows once a
 * later state reports it. The cards and the hint below the rows appear only when the state calls
 * for them.
 */
#include "ostrel/client_ui/pages/host/permissions_page.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "host_widgets.hpp"
#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

// The grey track is a full circle and the accent arc lies over it, with the same radius and stroke
// width. The arc starts at the top and runs clockwise, since y grows downwards: with 3 of 4
// granted the fraction is 0.75, the last angle is pi and the arc ends at the left.
void progress_ring(ui::Ui& ui, const ReadinessCounts& c, ui::Color32 accent) {
  const Palette& p = current_palette();
  auto [rect, resp] = ui.allocate_exact_size({64.0f, 64.0f}, ui::Sense::hover());
  (void)resp;
  const ui::Pos2 centre = rect.center();
  ui.painter().circle_stroke(centre, 26.0f, {6.0f, p.neutral_fill});
  // With nothing required the ring is full; the test also keeps the division from having a zero
  // divisor.
  const float fraction =
      c.required == 0 ? 1.0f : static_cast<float>(c.granted) / static_cast<float>(c.required);
  // At fraction 0 all the points would fall on one spot, so only the track is drawn.
  if (fraction > 0.0f) {
    std::vector<ui::Pos2> arc;
    const int segments = 64;
    // The inclusive bound gives 65 points for 64 segments; at fraction 1 the last one meets the
    // first and the ring closes.
    for (int i = 0; i <= segments; ++i) {
      const float a = -std::numbers::pi_v<float> / 2.0f +
                      fraction * 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                          static_cast<float>(segments);
      arc.push_back({centre.x + 26.0f * std::cos(a), centre.y + 26.0f * std::sin(a)});
    }
    ui.painter().line(arc, {6.0f, accent});
  }
  ui.painter().text(centre, ui::Align2::center_center(),
                    std::to_string(c.granted) + "/" + std::to_string(c.required), inter_bold(15.0f),
                    p.text);
}

Icon row_icon(std::string_view name) {
  return group_icon(name);
}

// The optional service for administrator windows: its state decides the
// title, the sentence, the icon's colour and the one button.
void admin_windows_card(ui::Ui& ui, const HostServiceInfo& service, AppActions& actions) {
  const Palette& p = current_palette();
  constexpr std::string_view kOptional =
      "Görev Yöneticisi ve yönetici olarak açılan pencereler de uzaktan kontrol edilebilir. "
      "Kurulum ve kaldırma yönetici onayı ister.";
  std::string_view title = "Yönetici Pencereleri (İsteğe Bağlı)";
  std::string_view text = kOptional;
  ui::Color32 tint = p.text_muted;
  std::string_view button = "Kur";
  bool install = true;
  // The order of the branches decides overlapping states: a service that is both stopped and
  // installed for an older registration gets the reinstall text. Without `installed` the other two
  // flags are not looked at and the defaults above stay, which offer a first installation.
  if (service.installed && service.older_registration) {
    title = "Yönetici Pencereleri: Yeniden Kurulum Gerekli";
    text =
        "Hizmet bu bilgisayarın eski kaydı için kurulmuş; yönetici pencereleri bu yüzden kontrol "
        "edilemiyor. Yeniden kurmak yönetici onayı ister.";
    tint = p.warning;
    button = "Yeniden Kur";
  } else if (service.installed && service.stopped) {
    title = "Yönetici Pencereleri Hizmeti Durdu";
    text =
        "Hizmet kurulu ama çalışmıyor; Görev Yöneticisi gibi yönetici pencereleri bu yüzden "
        "kontrol edilemiyor. Yeniden kurmak hizmeti başlatır ve yönetici onayı ister.";
    tint = p.warning;
    button = "Yeniden Kur";
  } else if (service.installed) {
    tint = p.success;
    button = "Kaldır";
    // `install` picks the button's icon and tone and is also the value sent with the action, so it
    // has to change together with the label. It is false only for an installed service that is
    // neither stopped nor registered for the old record.
    install = false;
  }
  full_width_card(ui, [&](ui::Ui& card) {
    theme_setting_row(
        card, icons::shield, tint, title_case_label(tr(title)), tr(text), [&](ui::Ui& control) {
          if (theme_button(control, install ? icons::download : icons::trash, tr(button),
                           install ? ButtonTone::Primary : ButtonTone::Neutral, true, kMediumButton,
                           32.0f)
                  .clicked()) {
            actions.emplace_back(action::SetHostServiceInstalled{install});
          }
        });
  });
}

}  // namespace

// A workspace takes precedence; a device with an id but no workspace counts as "desktop_guests",
// and without either the organisation stays empty. readiness_rows treats the last two alike: the
// registration row is then not required.
ReadinessInputs readiness_inputs(const AppView& app) {
  ReadinessInputs in;
  in.os_permissions = app.os_permissions;
  if (app.workspace) {
    in.organisation = app.workspace;
  } else if (app.device_id) {
    in.organisation = "desktop_guests";
  }
  // Only status 2 counts as connected; every other value makes the server row read as missing.
  in.service_connected = app.device_status == 2;
  return in;
}

void permissions_page(ui::Ui& ui, const AppView& app, AppActions& actions) {
  const Palette& p = current_palette();
  const std::vector<ReadinessRow> rows = readiness_rows(readiness_inputs(app));
  const ReadinessCounts counts = readiness_counts(rows);
  const bool ready = all_ready(counts);
  // Narrower than "something is missing": it is true only if a missing row carries a permission
  // code that can be requested. It selects both the sentence in the summary card and the hint
  // further down.
  const bool asked = permission_can_be_asked(rows);
  page_header(ui, tr("Uzak destek · izinler"), readiness_heading(counts),
              tr("Ekran paylaşımı ve uzaktan kontrol için gereken izinler."), {});
  const ui::Color32 accent = ready ? p.success : p.warning;
  full_width_card(ui, [&](ui::Ui& card) {
    card.horizontal([&](ui::Ui& row) {
      progress_ring(row, counts, accent);
      row.add_space(14.0f);
      row.vertical([&](ui::Ui& col) {
        col.spacing_mut().item_spacing.y = 4.0f;
        col.add(ui::Label(
            ui::RichText(title_case_label(tr(ready ? "Bu bilgisayar uzaktan desteğe hazır"
                                                   : "Uzaktan destek için birkaç adım kaldı")))
                .with_font(inter_semibold(15.0f))
                .with_color(p.text)));
        // The tests run from the best state down, and the first match wins. The last sentence is
        // reached when no row marked `own` is missing and yet fewer rows are granted than
        // required.
        col.add(ui::Label(muted_label_text(
            tr(ready ? "Tüm izinler verildi; bağlantı isteklerini onayınızla kabul edebilirsiniz."
               : asked ? "“İzin Ver”e basın; açılan sistem ayarlarında ostrel'in anahtarını açın."
               : counts.missing > 0
                   ? "Aşağıdaki satırlar bu bilgisayarda neyin eksik olduğunu ve nasıl "
                     "giderileceğini söyler."
                   : "Bağlantı isteklerinin size ulaşması için sunucu bağlantısı gerekir."))));
      });
    });
  });
  full_width_card(ui, [&](ui::Ui& card) {
    bool first = true;
    for (const ReadinessRow& r : rows) {
      if (!first) {
        row_rule(card);
      }
      first = false;
      const ui::Color32 tint = r.status == ReadinessStatus::Granted   ? p.success
                               : r.status == ReadinessStatus::Missing ? p.warning
                                                                      : p.text_muted;
      theme_setting_row(card, row_icon(r.icon), tint, tr(r.label), tr(r.explanation),
                        [&](ui::Ui& control) {
                          // Rows without a permission code leave `ask` empty, so the chip has no
                          // request to send for them.
                          std::optional<AppAction> ask;
                          if (r.permission) {
                            ask = action::RequestOsPermission{*r.permission};
                          }
                          // The cast carries the plain number over, so ReadinessStatus and
                          // PermissionState must keep the same values for the same meanings.
                          permission_chip(control, static_cast<PermissionState>(r.status),
                                          r.optional, ask, actions);
                        });
    }
  });
  // Without service information in the state there is no card at all, which differs from a service
  // that is known and not installed.
  if (app.host_service) {
    admin_windows_card(ui, *app.host_service, actions);
  }
  // The hint about the system settings' switch only where one can be asked for.
  const bool any_missing = asked;
  // Looks at the raw report, not at the rows: code 0 (screen recording) with the value 0. The
  // restart card therefore stays away when the permission is granted, not required or not
  // reported.
  const bool recording_missing =
      std::any_of(app.os_permissions.begin(), app.os_permissions.end(),
                  [](const auto& perm) { return perm.first == 0 && perm.second == 0; });
  if (any_missing) {
    tinted_frame(ui, p.accent, [&](ui::Ui& f) {
      f.set_min_width(f.available_width());
      f.add(ui::Label(
          ui::RichText(std::string(tr(
                           "Ayarlarda anahtar açık görünüyor ama burada hâlâ “İzin Ver” yazıyorsa: "
                           "listede ostrel uygulamasını seçip alttaki − ile kaldırın, sonra burada "
                           "yeniden “İzin Ver”e basın. Eski sürümün kaydı yenisine geçmez.")))
              .with_color(p.accent)));
    });
  }
  if (recording_missing) {
    full_width_card(ui, [&](ui::Ui& card) {
      card.add(ui::Label(ui::RichText(title_case_label(tr("Son Adım: Yeniden Başlatın")))
                             .with_font(inter_semibold(15.0f))
                             .with_color(p.text)));
      card.add(ui::Label(
          muted_label_text(tr("macOS ekran kaydı iznini uygulama yeniden açılınca uygular."))));
      restart_now_button(card, actions);
    });
  }
}

}  // namespace ostrel::client_ui::host
