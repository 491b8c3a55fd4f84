#include "notice_banner.hpp"

#include "ostrel/client_ui/bodies/notice_frame.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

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

}  // namespace ostrel::client_ui
