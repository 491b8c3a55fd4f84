#include "ostrel/client_ui/pages/supporter/code_entry.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "ostrel/client_ui/pages/supporter/code_field.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/text_editing.hpp"

namespace ostrel::client_ui::supporter {

namespace {

// Removes the selected characters (the caret stands where they began).
void erase_selection(CodeField& field, const ui::TextSelection& sel) {
  const std::size_t begin = std::min(sel.begin(), field.text.size());
  const std::size_t end = std::min(sel.end(), field.text.size());
  field.text.erase(begin, end - begin);
  field.caret = begin;
}

bool plain_edit_key(const ui::Modifiers& m) {
  return !m.ctrl && !m.command && !m.alt && !m.shift;
}

// Takes this frame's typing, pasting, Backspace and Delete away from the
// toolkit's field and applies them by the code field's rules; the text and
// the caret are then what the field draws. Other events (moves, selection,
// copy, cut, undo, Enter) stay for the toolkit.
void apply_code_edits(ui::Context& ctx, ui::Id id, std::string& text) {
  std::vector<ui::Event>& events = ctx.input_mut().events;
  const ui::TextSelection start =
      ui::text_field_selection(ctx, id).value_or(ui::TextSelection{text.size(), text.size()});
  ui::TextSelection sel = ui::text_editing::clamp(text, start);
  CodeField field{text, sel.cursor};
  bool edited = false;
  auto take_selection = [&] {
    if (!sel.empty()) {
      erase_selection(field, sel);
      sel = {field.caret, field.caret};
      return true;
    }
    return false;
  };
  std::erase_if(events, [&](const ui::Event& e) {
    if (const auto* t = std::get_if<ui::event::Text>(&e)) {
      take_selection();
      code_field_insert(field, t->text);
    } else if (const auto* p = std::get_if<ui::event::Paste>(&e)) {
      take_selection();
      code_field_insert(field, p->text);
    } else if (const auto* ime = std::get_if<ui::event::Ime>(&e);
               ime && ime->kind == ui::event::Ime::Kind::Commit) {
      take_selection();
      code_field_insert(field, ime->text);
    } else if (const auto* k = std::get_if<ui::event::KeyEvent>(&e);
               k && (k->key == ui::Key::Backspace || k->key == ui::Key::Delete) &&
               plain_edit_key(k->modifiers)) {
      if (k->pressed && !take_selection()) {
        if (k->key == ui::Key::Backspace) {
          code_field_backspace(field);
        } else {
          code_field_delete(field);
        }
      }
    } else {
      return false;
    }
    sel = {field.caret, field.caret};
    edited = true;
    return true;
  });
  if (edited) {
    code_field_regroup(field);
    text = field.text;
    ui::set_text_field_selection(ctx, id, {field.caret, field.caret});
  }
}

}  // namespace

CodeEntryResult id_input_field(ui::Ui& ui, ui::Id id, std::string& text,
                               std::optional<std::string_view> caption, bool large) {
  ui::Context& ctx = ui.ctx();
  if (ctx.memory_has_focus(id)) {
    apply_code_edits(ctx, id, text);
  }
  const std::string before = text;
  auto edit = ui::TextEdit::singleline(text)
                  .id(id)
                  .hint_text(std::string(kCodeHint))
                  .font(inter(large ? 14.0f : 15.0f));
  CodeEntryResult out;
  if (caption) {
    ui.vertical([&](ui::Ui& col) {
      col.spacing_mut().item_spacing.y = 6.0f;
      form_field_caption(col, *caption);
      out.response = framed_text_input(col, std::move(edit), 0.0f, 32.0f);
    });
  } else {
    out.response = framed_text_input(ui, std::move(edit), 0.0f, large ? 42.0f : 32.0f);
  }
  // An edit the toolkit made itself: regroup, the caret following its
  // digits.
  if (out.response.changed() || text != before) {
    const ui::TextSelection sel =
        ui::text_field_selection(ctx, id).value_or(ui::TextSelection{text.size(), text.size()});
    CodeField cursor_end{text, sel.cursor};
    CodeField anchor_end{text, sel.anchor};
    code_field_regroup(cursor_end);
    code_field_regroup(anchor_end);
    if (cursor_end.text != text) {
      text = cursor_end.text;
      ui::set_text_field_selection(ctx, id, {cursor_end.caret, anchor_end.caret});
    }
  }
  out.enter = out.response.lost_focus() && ctx.input().key_pressed(ui::Key::Enter);
  return out;
}

}  // namespace ostrel::client_ui::supporter
