#include "peer_label_dialog.hpp"

#include <algorithm>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/pages/supporter/label_dialog.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui {

namespace {

std::string_view trim(std::string_view s) {
  const auto not_blank = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  while (!s.empty() && !not_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && !not_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> peer_label_text(const PeerLabels& labels, std::string_view code,
                                           std::string_view own_name) {
  const auto alias = controller_client::peer_alias(labels, code);
  const auto company = controller_client::peer_company(labels, code);
  if (!alias && !company) {
    return std::nullopt;
  }
  std::string name;
  if (alias) {
    name = *alias;
  } else if (const auto own = trim(own_name); !own.empty()) {
    name = std::string(own);
  } else {
    name = std::string(i18n::tr("Misafir"));
  }
  if (company) {
    name += " (" + *company + ")";
  }
  return name;
}

std::optional<std::string> peer_display_label(std::string_view code, std::string_view own_name) {
  return peer_label_text(*controller_client::peer_labels_snapshot(), code, own_name);
}

ViewerCommand peer_label_action(bool company, std::string code, std::string text) {
  return viewer::SavePeerLabel{std::move(code), std::move(text), company};
}

bool open_peer_label_dialog(ui::Context& ctx, const ViewerCommand& command) {
  const auto* edit = std::get_if<viewer::EditPeerLabel>(&command);
  if (edit == nullptr || edit->code.empty()) {
    return false;
  }
  const auto labels = controller_client::peer_labels_snapshot();
  const auto current = edit->company ? controller_client::peer_company(*labels, edit->code)
                                     : controller_client::peer_alias(*labels, edit->code);
  start_peer_label_dialog(ctx, current.value_or(std::string()), edit->company ? 1 : 0, edit->code);
  return true;
}

void peer_label_dialog(ui::Context& ctx, ViewerCommands& commands, bool signed_in) {
  auto state = load_peer_label_dialog(ctx);
  if (!state || !state->peer) {
    return;
  }
  const auto labels = controller_client::peer_labels_snapshot();
  supporter::LabelDialogView view;
  view.company = state->kind == 1;
  view.code = *state->peer;
  view.signed_in = signed_in;
  view.current = view.company ? controller_client::peer_company(*labels, view.code)
                              : controller_client::peer_alias(*labels, view.code);
  view.companies = labels->groups;
  view.field = ui::Id::new_("ostrel-peer-label-text");
  supporter::LabelDialogResult result;
  // The dialog's 360 points inside the card frame's margins.
  const ui::Frame frame = card_frame();
  const auto out =
      ui::Modal(ui::Id::new_("ostrel-peer-label-dialog").with("modal"))
          .frame(frame)
          .width(360.0f + frame.total_margin_sum().x)
          .show(ctx, [&](ui::Ui& ui) {
            result = supporter::alias_company_dialog(ui, view, {state->text, state->focus_pending});
          });
  if (result.command) {
    commands.push_back(std::move(*result.command));
  }
  if (result.close || out.should_close) {
    store_peer_label_dialog(ctx, PeerLabelDialogState{});
  } else {
    store_peer_label_dialog(ctx, *state);
  }
}

std::vector<LabelRow> sorted_label_rows(std::vector<LabelRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const LabelRow& a, const LabelRow& b) {
    if (a.rank != b.rank) {
      return a.rank < b.rank;
    }
    if ((a.flag == 1) != (b.flag == 1)) {
      return a.flag == 1;
    }
    return lower_ascii(a.second) < lower_ascii(b.second);
  });
  return rows;
}

}  // namespace ostrel::client_ui
