#pragma once

#include <cmath>
#include <optional>
#include <type_traits>

#include "ostrel/ui/ui.hpp"

// The row text block: a block of text lines whose height is known only
// after layout, allocated with the height it measured in the previous pass.
namespace ostrel::client_ui {

// The remembered height of a block, in the context's data store.
struct RowTextHeight {
  float value = 0.0f;
};

// The height remembered under a block id; none before the block was drawn.
inline std::optional<float> remembered_row_height(const ui::Context& ctx, ui::Id id) {
  const auto h = ctx.data_get<RowTextHeight>(id);
  return h ? std::optional<float>(h->value) : std::nullopt;
}

// Heights that differ by more than this are stored and re-laid out.
inline constexpr float kRowHeightTolerance = 0.5f;

// Runs `content` in a top-down block of `width` x the remembered height; when
// the height it used differs (or nothing was remembered), stores it and asks
// for the pass to be laid out again. Returns what `content` returns.
template <typename F>
auto theme_row(ui::Ui& ui, ui::Id id, float width, F&& content) {
  const std::optional<float> remembered = remembered_row_height(ui.ctx(), id);
  const ui::Vec2 desired{width, remembered.value_or(0.0f)};
  auto measure = [&](const ui::Response& r) {
    const float m = r.rect.is_negative() ? 0.0f : r.rect.height();
    if (!remembered || std::fabs(*remembered - m) > kRowHeightTolerance) {
      ui.ctx().data_insert(id, RowTextHeight{m});
      ui.ctx().request_discard("row text height");
    }
  };
  using R = std::invoke_result_t<F&, ui::Ui&>;
  if constexpr (std::is_void_v<R>) {
    auto out = ui.allocate_ui_with_layout(desired, ui::Layout::top_down(ui::Align::Min), content);
    measure(out.response);
  } else {
    auto out = ui.allocate_ui_with_layout(desired, ui::Layout::top_down(ui::Align::Min), content);
    measure(out.response);
    return std::move(out.inner);
  }
}

}  // namespace ostrel::client_ui
