#include "notice_banner.hpp"

#include "ostrel/client_ui/bodies/notice_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

}  // namespace

NoticeDecision notice_banner_decision(const std::optional<NoticeSeen>& seen, bool expires,
                                      double now) {
  if (!seen) {
    return {true, std::nullopt};
  }
  if (seen->dismissed) {
    return {false, std::nullopt};
  }
  if (!expires) {
    return {true, std::nullopt};
  }
  const double remaining = seen->first_seen + kNoticeLifetimeSeconds - now;
  if (remaining <= 0.0) {
    return {false, std::nullopt};
  }
  return {true, remaining};
}

void notice_banner_ui(ui::Ui& ui, std::string_view key, ui::Color32 color, bool expires) {
  const NoticeDecision d =
      notice_banner_decision(notice_seen(ui.ctx(), key), expires, ui.ctx().input().time);
  if (!d.draw) {
    return;
  }
  if (d.repaint_after) {
    ui.ctx().request_repaint_after(*d.repaint_after);
  }
  if (closable_notice_frame(ui, icons::alert, color, i18n::tr_composite(key))) {
    dismiss_notice(ui.ctx(), key);
  }
}

void device_trust_retry_card(ui::Ui& ui, const DeviceTrustView& trust, AppActions& actions) {
  const Palette& p = current_palette();
  if (trust.notice) {
    const bool passing = device_trust_notice_expires(trust.status);
    notice_banner_ui(ui, *trust.notice, passing ? p.warning : p.danger, passing);
    if (!passing && neutral_button(ui, icons::refresh, tr("Yeniden dene")).clicked()) {
      actions.emplace_back(action::RetryDeviceTrust{});
    }
  }
  if (trust.setup_pending && !trust.setup_completed) {
    tinted_frame(ui, p.warning, [&](ui::Ui& inner) {
      inner.set_width(inner.available_width());
      inner.horizontal_top([&](ui::Ui& row) {
        icon_image(row, icons::alert, 16.0f, p.warning);
        row.add(ui::Label(
                    ui::RichText(
                        std::string(tr("Bağlantı için cihazın güven yapılandırması tamamlanmalı.")))
                        .with_color(p.text_secondary))
                    .wrap_mode(ui::TextWrapMode::Wrap));
      });
    });
  }
}

}  // namespace ostrel::client_ui
