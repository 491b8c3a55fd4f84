// Text fields: the toolkit's own editing over UTF-8 text (whole code points,
// every character kept), laid out and drawn with the toolkit's text so a
// character the fonts lack shows as the replacement glyph while the text
// keeps it. The input method's composition is drawn at the caret.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "context_internal.hpp"
#include "ostrel/ui/text_editing.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"
#include "text_field_memory.hpp"

namespace ostrel::ui {

namespace te = text_editing;
using detail::FieldMemory;
using detail::Snapshot;

// An explicit id wins over a salt, and a salt over the automatic id. The explicit one is used as
// it stands, so a caller can pass the same id to wipe_text_field or text_field_selection.
Id text_edit_id(const Ui& ui, std::optional<Id> explicit_id, std::optional<std::string_view> salt) {
  if (explicit_id) {
    return *explicit_id;
  }
  if (salt) {
    return ui.make_persistent_id(*salt);
  }
  return ui.next_auto_id();
}

namespace {

// Measured on the clock of InputState::time: the first repeat comes 0.4 after the press, the
// following ones 0.05 apart.
constexpr double kRepeatDelay = 0.4;
constexpr double kRepeatInterval = 0.05;
constexpr std::size_t kUndoDepth = 100;

// The text as shown: stars for a password, the composition at the cursor.
struct Display {
  std::string text;
  std::size_t preedit_begin = 0;
  std::size_t preedit_len = 0;
  bool password = false;
  // The cursor's byte offset in the real text when the layout was made; the two mappings below
  // hold only for that layout.
  std::size_t cursor = 0;

  // Real byte offset to display offset. A password shows one star per code point, so the offset
  // becomes a character count. Otherwise what lies after the cursor shifts by the composition:
  // with the cursor at 2 and 3 composed bytes, 2 stays 2 and 3 becomes 6.
  std::size_t from_real(std::string_view real, std::size_t o) const {
    if (password) {
      return te::char_count(real.substr(0, o));
    }
    return o <= cursor ? o : o + preedit_len;
  }
  // The way back. Each place inside the composition maps to the cursor, as the real text has
  // nothing there: with the cursor at 2 and 3 composed bytes, 3 and 4 give 2, and 6 gives 3.
  std::size_t to_real(std::string_view real, std::size_t d) const {
    if (password) {
      return te::byte_of_char(real, d);
    }
    if (d <= preedit_begin) {
      return d;
    }
    if (d < preedit_begin + preedit_len) {
      return cursor;
    }
    return d - preedit_len;
  }
};

// The byte range [begin, end) of each row of a galley's text.
struct RowSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Rows with glyphs take their range from the first and last glyph; an empty row has none, so its
// place is carried over from the row before. For "a\n\nb" the spans are [0,1), [2,2) and [3,4):
// the line breaks belong to no span.
std::vector<RowSpan> row_spans(const Galley& g, std::string_view text) {
  std::vector<RowSpan> spans;
  spans.reserve(g.rows.size());
  std::size_t at = 0;
  for (const Row& r : g.rows) {
    RowSpan s;
    if (r.glyphs.empty()) {
      s.begin = s.end = std::min(at, text.size());
    } else {
      s.begin = std::min<std::size_t>(r.glyphs.front().byte_index, text.size());
      // Steps over the whole last character, which may take several bytes in UTF-8.
      s.end = te::next_char(text, r.glyphs.back().byte_index);
    }
    at = s.end + (r.ends_with_newline ? 1 : 0);
    spans.push_back(s);
  }
  return spans;
}

// Picks the last row that begins at or before d. With spans [0,2) and [3,5), offset 2 (at the
// break) is on row 0 and 3 on row 1. Where a row wraps without a break, its end equals the next
// row's begin and counts as the next row.
std::size_t row_of(const std::vector<RowSpan>& spans, std::size_t d) {
  std::size_t row = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    if (spans[k].begin <= d) {
      row = k;
    }
  }
  return row;
}

// The caret's x in galley coordinates for a display offset in a row.
float x_of(const Galley& g, const std::vector<RowSpan>& spans, std::size_t row, std::size_t d) {
  // Takes the left edge of the first glyph at or after d, the right edge of the last glyph when d
  // is past them all, and the row's left edge when the row is empty.
  const Row& r = g.rows[row];
  for (const Glyph& gl : r.glyphs) {
    if (gl.byte_index >= d) {
      return gl.pos.x;
    }
  }
  (void)spans;
  return r.glyphs.empty() ? r.rect.min.x : r.glyphs.back().max_x();
}

// The display offset nearest to a point in galley coordinates.
std::size_t offset_at(const Galley& g, const std::vector<RowSpan>& spans, Vec2 p) {
  if (g.rows.empty()) {
    return 0;
  }
  // A point below the last row stays on the last one, and a point above the text falls into row 0.
  std::size_t row = g.rows.size() - 1;
  for (std::size_t k = 0; k < g.rows.size(); ++k) {
    if (p.y < g.rows[k].rect.max.y) {
      row = k;
      break;
    }
  }
  const Row& r = g.rows[row];
  for (const Glyph& gl : r.glyphs) {
    // The caret goes to the nearer side of a glyph: for one at x 10 with advance 8, a point at 13
    // lands before it and one at 15 after it.
    if (p.x < gl.pos.x + gl.advance * 0.5f) {
      return gl.byte_index;
    }
  }
  // Past the last glyph: before the line break, or at the wrap (the spaces
  // that end a wrapped row stay on it).
  std::size_t end = spans[row].end;
  // An unbroken word wrapped after three letters has its end, 3, equal to the next row's begin,
  // and row_of would put the caret down there. A click to the right of that row therefore yields
  // 2, which is still on the clicked row.
  if (!r.ends_with_newline && row + 1 < g.rows.size() && !r.glyphs.empty() && end > 0 &&
      r.glyphs.back().chr != U' ') {
    end = r.glyphs.back().byte_index;
  }
  return end;
}

// Shortcuts such as undo and select all are left out, so holding them acts once per press.
bool repeats(Key k) {
  switch (k) {
    case Key::ArrowLeft:
    case Key::ArrowRight:
    case Key::ArrowUp:
    case Key::ArrowDown:
    case Key::Backspace:
    case Key::Delete:
    case Key::Enter:
      return true;
    default:
      return false;
  }
}

// Applies edits to the caller's string and the field's memory for the length of one pass. It holds
// references to both, so they must outlive it. It knows neither Context nor layout: copied text,
// the wish to leave and the changed flag are collected for TextEdit::ui to act on, and moves
// between rows come back through a callback.
class Editor {
 public:
  Editor(std::string& text, FieldMemory& mem, bool multiline, std::size_t limit, bool password)
      : text_(text), mem_(mem), multiline_(multiline), limit_(limit), password_(password) {}

  bool changed() const { return changed_; }
  bool leave() const { return leave_; }
  std::vector<std::string> copies;

  // Has to be called before the edit, since it saves the text and selection as they are now. A new
  // edit drops the redo list, whose texts would no longer follow from the current one. Beyond 100
  // entries the oldest goes.
  void push_undo() {
    mem_.undo.push_back({text_, mem_.sel});
    if (mem_.undo.size() > kUndoDepth) {
      mem_.undo.erase(mem_.undo.begin());
    }
    mem_.redo.clear();
  }

  void type(std::string_view s) {
    if (s.empty()) {
      return;
    }
    // Saved up front because insert changes both text and selection, but recorded only if insert
    // reports a change; refused input then adds no empty undo step and keeps the redo list.
    const std::string before = text_;
    const TextSelection sel = mem_.sel;
    if (te::insert(text_, mem_.sel, s, multiline_, limit_)) {
      mem_.undo.push_back({before, sel});
      if (mem_.undo.size() > kUndoDepth) {
        mem_.undo.erase(mem_.undo.begin());
      }
      mem_.redo.clear();
      changed_ = true;
    }
    mem_.column.reset();
  }

  void copy(bool cut) {
    // A password's text never goes to the clipboard, and a cut leaves it in place as well. With
    // nothing selected, the clipboard keeps what it had.
    if (mem_.sel.empty() || password_) {
      return;
    }
    copies.push_back(text_.substr(mem_.sel.begin(), mem_.sel.end() - mem_.sel.begin()));
    if (cut) {
      push_undo();
      changed_ |= te::erase_forward(text_, mem_.sel, false);
    }
  }

  // One press (or repeat) of a key; `row_move` moves the cursor a row up or
  // down through the caller's layout.
  void key(Key k, Modifiers m, const std::function<std::size_t(std::size_t, int)>& row_move) {
    const bool word = m.ctrl || m.command || m.alt;
    const bool extend = m.shift;
    // Without Shift the anchor follows the cursor, so the selection collapses. The remembered
    // column survives only moves by row; any other move starts a new one.
    auto move_to = [&](std::size_t to, bool keep_column = false) {
      mem_.sel.cursor = to;
      if (!extend) {
        mem_.sel.anchor = to;
      }
      if (!keep_column) {
        mem_.column.reset();
      }
    };
    switch (k) {
      case Key::ArrowLeft:
        // With a selection and no modifier, an arrow collapses to that side instead of stepping:
        // with bytes 2 to 4 selected, Left goes to 2 and Right to 4.
        if (!extend && !mem_.sel.empty() && !word) {
          move_to(mem_.sel.begin());
        } else {
          // In a password, word moves shrink to single characters, as a longer jump over the stars
          // would show where words end.
          move_to(word && !password_ ? te::prev_word(text_, mem_.sel.cursor)
                                     : te::prev_char(text_, mem_.sel.cursor));
        }
        break;
      case Key::ArrowRight:
        if (!extend && !mem_.sel.empty() && !word) {
          move_to(mem_.sel.end());
        } else {
          move_to(word && !password_ ? te::next_word(text_, mem_.sel.cursor)
                                     : te::next_char(text_, mem_.sel.cursor));
        }
        break;
      case Key::ArrowUp:
      case Key::ArrowDown:
        if (multiline_) {
          // Keeps the column, so passing through a short row does not pull the cursor to the left
          // for the rows after it.
          move_to(row_move(mem_.sel.cursor, k == Key::ArrowUp ? -1 : 1), true);
        } else {
          move_to(k == Key::ArrowUp ? 0 : text_.size());
        }
        break;
      case Key::Home:
        // The value -1000 is no distance but a signal to row_move for the start of the row, as
        // 1000 is for its end; both must match the thresholds there.
        move_to(word || !multiline_ ? 0 : row_move(mem_.sel.cursor, -1000));
        break;
      case Key::End:
        move_to(word || !multiline_ ? text_.size() : row_move(mem_.sel.cursor, 1000));
        break;
      case Key::Backspace:
        push_undo();
        changed_ |= te::erase_backward(text_, mem_.sel, word && !password_);
        mem_.column.reset();
        break;
      case Key::Delete:
        if (m.shift) {
          break;  // Shift+Delete arrives as a cut as well
        }
        push_undo();
        changed_ |= te::erase_forward(text_, mem_.sel, word && !password_);
        mem_.column.reset();
        break;
      case Key::Enter:
        // With Ctrl, Command or Alt held, Enter does nothing in a multiline field. In a
        // single-line one it gives up focus whatever the modifiers.
        if (multiline_ && !m.ctrl && !m.command && !m.alt) {
          type("\n");
        } else if (!multiline_) {
          leave_ = true;
        }
        break;
      case Key::Escape:
        leave_ = true;
        break;
      case Key::A:
        if (m.command || m.ctrl) {
          mem_.sel = {text_.size(), 0};
        }
        break;
      case Key::Z:
        if ((m.command || m.ctrl) && !m.shift) {
          undo(mem_.undo, mem_.redo);
        } else if ((m.command || m.ctrl) && m.shift) {
          undo(mem_.redo, mem_.undo);
        }
        break;
      case Key::Y:
        if (m.command || m.ctrl) {
          undo(mem_.redo, mem_.undo);
        }
        break;
      default:
        break;
    }
  }

 private:
  // Serves undo and redo alike, with the stacks swapped. With "ab" in the field and "a" on the
  // undo stack, the field becomes "a" and "ab" goes to redo. One entry in for one entry out, so
  // the two stacks together do not grow here.
  void undo(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
    if (from.empty()) {
      return;
    }
    to.push_back({text_, mem_.sel});
    text_ = std::move(from.back().text);
    // Runs after the text is restored, because the selection is clamped against that text.
    mem_.sel = te::clamp(text_, from.back().sel);
    from.pop_back();
    changed_ = true;
  }

  std::string& text_;
  FieldMemory& mem_;
  bool multiline_;
  std::size_t limit_;
  bool password_;
  bool changed_ = false;
  bool leave_ = false;
};

}  // namespace

// Runs one frame of the field: claim space, take the stored state out, settle focus, apply pointer
// and then events, scroll, paint, put the state back and report. From taking the state to putting
// it back there must be no early return, or undo history, selection and scroll would be lost.
Response TextEdit::ui(Ui& ui) {
  Context& ctx = ui.ctx();
  auto& v = ctx.vp();
  const Style& st = ui.style();
  const InputState& in = ctx.input();
  const Id id =
      text_edit_id(ui, id_, id_salt_ ? std::optional<std::string_view>(*id_salt_) : std::nullopt);
  const FontId font = font_ ? *font_ : st.font_of(text_style_.value_or(TextStyle::body()));
  const float ppp = ctx.pixels_per_point();
  const float row_h = ctx.fonts().row_height(font, ppp);
  const float avail = ui.available_width();
  float width = desired_width_.value_or(st.spacing.text_edit_width);
  // A justified layout stretches the field to the available width; otherwise the wanted width is
  // only cut down to it: 200 wanted with 150 available gives 150.
  if (ui.layout().horizontal_justify()) {
    width = avail;
  } else {
    width = std::min(width, avail);
  }
  const float rows = multiline_ ? static_cast<float>(std::max(1, desired_rows_)) : 1.0f;
  Vec2 desired{width, rows * row_h + margin_.top + margin_.bottom};
  desired = desired.max(min_size_);
  const auto [alloc_id, rect] = ui.allocate_space(desired);
  (void)alloc_id;
  const bool enabled = ui.is_enabled() && interactive_;
  // A disabled field still senses hovering, which its tooltips depend on, but no clicks or drags.
  Response resp = ui.interact(rect, id, enabled ? Sense::click_and_drag() : Sense::hover());
  resp.enabled = enabled;
  const Rect inner = margin_.shrink_rect(rect);
  const Id mem_id = detail::field_memory_id(id);
  // Moved out and back in, never copied: the texts it holds stay in one
  // place, where wipe_text_field finds them.
  FieldMemory mem =
      ctx.data_mut<FieldMemory>(mem_id, [](FieldMemory& m) { return std::exchange(m, {}); });
  // The caller owns the text and may have shortened it since the last frame, so stored offsets are
  // brought back inside it before anything uses them.
  mem.sel = te::clamp(text_, mem.sel);
  // Focus in the previous pass, taken before this pass changes anything; the gained and lost flags
  // below compare against it.
  const bool was_focused = v.focused_prev_pass == id;
  Editor ed(text_, mem, multiline_, char_limit_, password_);

  // The pointer: a press places the cursor (Shift extends, a double press
  // takes the word, a triple press everything), a drag selects.
  if (!enabled && v.focused == id) {
    v.focused.reset();
  }
  const bool pressed_here = enabled && resp.hovered() && in.pressed[0];
  if (enabled && in.pressed[0] && !resp.contains_pointer() && v.focused == id) {
    v.focused.reset();  // a press elsewhere leaves the field
  }
  if (pressed_here) {
    v.focused = id;
  }
  // Read only after the disabled, press-elsewhere and press-here cases above have settled who has
  // focus.
  const bool focused = enabled && v.focused == id;
  if (!focused) {
    // Without this, a field that gets focus again would carry on an old composition or a key held
    // back then.
    mem.preedit.clear();
    mem.preedit_cursor.reset();
    mem.repeat_key.reset();
  }

  // The display text and its layout; laid out again after edits.
  const Color32 tc = text_color_.value_or(st.visuals.text_color());
  std::shared_ptr<Galley> galley;
  std::vector<RowSpan> spans;
  Display disp;
  // Rebuilds disp, galley and spans as a set from the text, cursor and composition. Offsets are
  // mapped through all three, so none may be renewed alone.
  auto relayout = [&] {
    disp = Display{};
    disp.password = password_;
    disp.cursor = mem.sel.cursor;
    if (password_) {
      // Stars are one byte each, which makes a display offset in a password equal to a character
      // index. The composition is not drawn here.
      disp.text.assign(te::char_count(text_), '*');
    } else {
      // The text is split at the cursor and the composition put between: "abcd" with the cursor at
      // 2 and "xy" composed shows "abxycd".
      disp.text = text_.substr(0, mem.sel.cursor);
      disp.preedit_begin = disp.text.size();
      disp.text += mem.preedit;
      disp.preedit_len = mem.preedit.size();
      disp.text.append(text_, mem.sel.cursor);
    }
    LayoutJob job = multiline_ ? LayoutJob::simple(disp.text, font, tc, inner.width())
                               : LayoutJob::simple_singleline(disp.text, font, tc);
    if (disp.preedit_len > 0) {
      // The composition is underlined where it stands.
      job.sections.clear();
      TextFormat f = TextFormat::simple(font, tc);
      job.sections.push_back({0.0f, 0, disp.preedit_begin, f});
      TextFormat pf = f;
      pf.underline = Stroke{1.0f, tc};
      job.sections.push_back({0.0f, disp.preedit_begin, disp.preedit_begin + disp.preedit_len, pf});
      job.sections.push_back({0.0f, disp.preedit_begin + disp.preedit_len, disp.text.size(), f});
    }
    job.round_output_to_gui = false;
    galley = ctx.fonts().layout_job(std::move(job), ppp);
    spans = row_spans(*galley, disp.text);
  };
  // Pointer positions are mapped through the layout, so one must exist before the press is
  // handled.
  relayout();

  // Works in display offsets and returns a real one. Only single steps use the remembered column;
  // the start and end signals are answered first.
  auto row_move = [&](std::size_t cursor, int delta) -> std::size_t {
    const std::size_t d = disp.from_real(text_, cursor);
    const std::size_t row = row_of(spans, d);
    if (delta <= -1000) {
      return disp.to_real(text_, spans[row].begin);
    }
    if (delta >= 1000) {
      std::size_t e = spans[row].end;
      // On a wrapped row, End stops one character early. With rows [0,5) and [5,9), offset 5
      // already counts as the second row, so End on the first gives 4.
      if (!galley->rows[row].ends_with_newline && row + 1 < spans.size() && e > spans[row].begin) {
        e = te::prev_char(disp.text, e);
      }
      return disp.to_real(text_, e);
    }
    // The first step up or down records the caret's x, and the following ones aim for it until
    // another move or an edit resets it.
    const float x = mem.column.value_or(x_of(*galley, spans, row, d));
    mem.column = x;
    const auto target = static_cast<long>(row) + delta;
    // Up from the first row goes to the start of the text, and down from the last row to its end.
    if (target < 0) {
      return 0;
    }
    if (target >= static_cast<long>(galley->rows.size())) {
      return text_.size();
    }
    const Row& r = galley->rows[static_cast<std::size_t>(target)];
    // Aiming at the middle of the target row's height makes offset_at choose that row.
    return disp.to_real(text_, offset_at(*galley, spans, {x, r.rect.center().y}));
  };
  auto pointer_offset = [&](Pos2 p) {
    // Screen to galley coordinates: a point 30 inside the field with the text scrolled by 100 lies
    // at 130.
    const Vec2 local = p - inner.min + mem.scroll;
    return disp.to_real(text_, offset_at(*galley, spans, local));
  };

  if (pressed_here && in.hover_pos) {
    const std::size_t at = pointer_offset(*in.hover_pos);
    // At least 1, since a press is known to have happened here. The count is kept for the drag
    // that may follow: after a triple press a drag changes nothing.
    const int clicks = std::max<int>(1, ImGui::GetIO().MouseClickedCount[0]);
    mem.press_clicks = clicks;
    mem.column.reset();
    if (clicks >= 3) {
      mem.sel = {text_.size(), 0};
      mem.press_unit = mem.sel;
    } else if (clicks == 2 && !password_) {
      mem.sel = te::word_at(text_, at);
      mem.press_unit = mem.sel;
    } else {
      mem.sel.cursor = at;
      if (!in.modifiers.shift) {
        mem.sel.anchor = at;
      }
      mem.press_unit.reset();
    }
  } else if (focused && resp.dragged() && in.hover_pos && mem.press_clicks < 3) {
    const std::size_t at = pointer_offset(*in.hover_pos);
    if (mem.press_unit) {
      // Extend by words from the word the press took.
      const TextSelection w = te::word_at(text_, at);
      // The pressed word stays selected in both directions. In "one two three" with "two" (4 to 7)
      // taken, dragging to "one" selects 0 to 7 and dragging to "three" 4 to 13.
      if (at < mem.press_unit->begin()) {
        mem.sel = {w.begin(), mem.press_unit->end()};
      } else {
        mem.sel = {w.end(), mem.press_unit->begin()};
      }
    } else {
      mem.sel.cursor = at;
    }
  }
  if (focused && !was_focused && !pressed_here) {
    // Focus from the keyboard or the program: the cursor goes to the end.
    mem.sel = {text_.size(), text_.size()};
  }

  // Keys and text, in the order they came.
  if (focused) {
    for (const Event& e : in.events) {
      if (const auto* t = std::get_if<event::Text>(&e)) {
        ed.type(t->text);
      } else if (const auto* p = std::get_if<event::Paste>(&e)) {
        ed.type(p->text);
      } else if (std::holds_alternative<event::Copy>(e)) {
        ed.copy(false);
      } else if (std::holds_alternative<event::Cut>(e)) {
        ed.copy(true);
      } else if (const auto* ime = std::get_if<event::Ime>(&e)) {
        switch (ime->kind) {
          case event::Ime::Kind::Preedit:
            mem.preedit = te::sanitize(ime->text, false);
            mem.preedit_cursor = ime->cursor;
            break;
          case event::Ime::Kind::Commit:
            // The composition ends first, then its result goes in as typed text, with its own undo
            // step.
            mem.preedit.clear();
            mem.preedit_cursor.reset();
            ed.type(ime->text);
            break;
          case event::Ime::Kind::Enabled:
          case event::Ime::Kind::Disabled:
            mem.preedit.clear();
            mem.preedit_cursor.reset();
            break;
        }
      } else if (const auto* k = std::get_if<event::KeyEvent>(&e)) {
        if (!k->pressed) {
          if (mem.repeat_key == k->key) {
            mem.repeat_key.reset();
          }
          continue;
        }
        if (!mem.preedit.empty()) {
          continue;  // the input method owns the keys while it composes
        }
        ed.key(k->key, k->modifiers, row_move);
        // Rows may have moved, and the next key in this pass may ask for them. The changed flag
        // stays set once raised, so after an edit each further key press lays out again.
        if (ed.changed()) {
          relayout();
        }
        // The latest press decides: a repeating key takes over from the one held before, any other
        // key ends the repeat.
        if (repeats(k->key)) {
          mem.repeat_key = k->key;
          mem.repeat_mods = k->modifiers;
          mem.repeat_next = in.time + kRepeatDelay;
        } else {
          mem.repeat_key.reset();
        }
      }
    }
    // Held keys repeat.
    if (mem.repeat_key) {
      // Also ends the repeat when no release event for the key was seen.
      if (!in.key_down(*mem.repeat_key)) {
        mem.repeat_key.reset();
      } else {
        // A long frame owes several steps, of which at most 20 are made. After a stall of 3 time
        // units 60 are due; 20 run, and the check below drops the rest instead of letting them
        // play out later.
        for (int n = 0; n < 20 && in.time >= mem.repeat_next; ++n) {
          ed.key(*mem.repeat_key, mem.repeat_mods, row_move);
          relayout();
          mem.repeat_next += kRepeatInterval;
        }
        if (in.time >= mem.repeat_next) {
          mem.repeat_next = in.time + kRepeatInterval;
        }
        // Without input no new frame need come, so the next repeat has to ask for its own.
        ctx.request_repaint_after(std::max(0.0, mem.repeat_next - in.time));
      }
    }
    for (auto& c : ed.copies) {
      ctx.copy_text(std::move(c));
    }
    // Handled after the loop, so events that follow Enter or Escape in the same pass still reach
    // the text.
    if (ed.leave()) {
      v.focused.reset();
      mem.repeat_key.reset();
    }
  }
  // Typed text, compositions and plain cursor moves do not lay out again by themselves; scrolling
  // and painting below need the final state.
  relayout();

  // Keep the caret in view.
  const std::size_t caret_d =
      disp.from_real(text_, mem.sel.cursor) +
      (mem.preedit.empty()
           ? 0
           : (mem.preedit_cursor ? te::byte_of_char(mem.preedit, mem.preedit_cursor->second)
                                 : mem.preedit.size()));
  // caret_d already counts the position inside an open composition, so scrolling and the input
  // method's rectangle follow the composing. The galley must have at least one row, even for an
  // empty text.
  const std::size_t caret_row = row_of(spans, caret_d);
  const Row& crow = galley->rows[caret_row];
  const float caret_x = x_of(*galley, spans, caret_row, caret_d);
  const float caret_w = st.visuals.text_cursor.width;
  if (v.focused == id) {
    // Scrolls just as far as needed: with an inner width of 100, a caret at 130 and 2 wide gives a
    // scroll of 32. The left and top checks come second, so they win if the view is too small for
    // both.
    if (caret_x + caret_w - mem.scroll.x > inner.width()) {
      mem.scroll.x = caret_x + caret_w - inner.width();
    }
    if (caret_x < mem.scroll.x) {
      mem.scroll.x = caret_x;
    }
    if (crow.rect.max.y - mem.scroll.y > inner.height()) {
      mem.scroll.y = crow.rect.max.y - inner.height();
    }
    if (crow.rect.min.y < mem.scroll.y) {
      mem.scroll.y = crow.rect.min.y;
    }
  }
  // Runs with or without focus and pulls the text back after it got shorter. The caret's width is
  // added so a caret after the last character still fits: text 150 wide in 100 scrolls by up to
  // 52, text 80 wide by 0 at most.
  mem.scroll.x = std::clamp(mem.scroll.x, 0.0f,
                            std::max(0.0f, galley->rect.width() + caret_w - inner.width()));
  mem.scroll.y =
      std::clamp(mem.scroll.y, 0.0f, std::max(0.0f, galley->rect.height() - inner.height()));

  // Painting.
  const bool has_focus = enabled && v.focused == id;
  // Only painting is skipped for a field out of view; focus, the input method and the stored state
  // are still dealt with below.
  if (ui.is_rect_visible(rect)) {
    Painter painter = ui.painter();
    if (frame_) {
      const Stroke stroke = has_focus        ? st.visuals.selection.stroke
                            : resp.hovered() ? st.visuals.widgets.hovered.bg_stroke
                                             : st.visuals.widgets.inactive.bg_stroke;
      painter.rect(rect, st.visuals.widgets.inactive.corner_radius, st.visuals.extreme_bg_color,
                   stroke);
    }
    // Wider by the caret on both sides, so a caret at the very edge is not cut off.
    const Painter hint_clip = painter.with_clip_rect(inner.expand2({caret_w, 0.0f}));
    // The field scrolls its text to keep the caret in view: what lies past
    // its edges is reached by moving the caret.
    Painter clip = hint_clip;
    clip.mark_scroll_edges(
        clip.clip_rect(),
        multiline_ ? static_cast<std::uint8_t>(clip_edge::kHorizontal | clip_edge::kVertical)
                   : clip_edge::kHorizontal);
    const Pos2 origin = inner.min - mem.scroll;
    if (has_focus && !mem.sel.empty()) {
      const std::size_t b = disp.from_real(text_, mem.sel.begin());
      const std::size_t e = disp.from_real(text_, mem.sel.end());
      for (std::size_t r = 0; r < galley->rows.size(); ++r) {
        // Each touched row gets its own rectangle. For 2 to 8 in "abcde\nfgh", the first runs from
        // offset 2 to the row's right edge plus a little for the break, the second from the left
        // edge to offset 8.
        if (spans[r].end < b || spans[r].begin > e) {
          continue;
        }
        const float x0 =
            b <= spans[r].begin ? galley->rows[r].rect.min.x : x_of(*galley, spans, r, b);
        float x1 = e >= spans[r].end ? galley->rows[r].rect.max.x : x_of(*galley, spans, r, e);
        if (e > spans[r].end && galley->rows[r].ends_with_newline) {
          x1 += row_h * 0.3f;  // the line break is selected too
        }
        const Rect sr = Rect::from_min_max({origin.x + x0, origin.y + galley->rows[r].rect.min.y},
                                           {origin.x + x1, origin.y + galley->rows[r].rect.max.y});
        clip.rect_filled(sr, CornerRadius(0.0f), st.visuals.selection.bg_fill);
      }
    }
    if (text_.empty() && mem.preedit.empty() && !hint_.empty()) {
      // The hint starts where the caret stands, so the caret never covers it.
      const float indent = has_focus ? caret_w + 2.0f : 0.0f;
      auto hint = ctx.fonts().layout_job(
          multiline_
              ? LayoutJob::simple(hint_, font, st.visuals.weak_text_color(), inner.width() - indent)
              : LayoutJob::simple_singleline(hint_, font, st.visuals.weak_text_color()),
          ppp);
      hint_clip.galley(inner.min + Vec2{indent, 0.0f}, *hint, st.visuals.weak_text_color());
    }
    clip.galley(origin, *galley, tc);
    if (has_focus) {
      // The left edge is rounded to a physical pixel, then half the width is added because a line
      // is centred on its path. At 2 pixels per point, 10.3 becomes 10.5, and a caret 2 wide is
      // drawn around 11.5.
      const float x = std::round((origin.x + caret_x) * ppp) / ppp + caret_w * 0.5f;
      const float top = origin.y + crow.rect.min.y;
      clip.line_segment({x, top}, {x, top + std::max(crow.rect.height(), row_h)},
                        st.visuals.text_cursor);
    }
  }

  // The input method works at the caret.
  if (has_focus) {
    const Pos2 c{inner.min.x - mem.scroll.x + caret_x,
                 inner.min.y - mem.scroll.y + crow.rect.min.y};
    ImeOutput ime;
    ime.rect = Rect::from_min_size(c, {caret_w, std::max(crow.rect.height(), row_h)});
    ime.cursor_rect = ime.rect;
    ime.restart = !was_focused;
    ctx.output_mut().ime = ime;
    v.active_text_edit = id;
  } else if (v.active_text_edit == id) {
    v.active_text_edit.reset();
  }
  if (enabled && resp.hovered()) {
    ctx.set_cursor_icon(CursorIcon::Text);
  }
  // From here on mem is moved from, and ed still refers to it; only ed's own flags may be read.
  ctx.data_mut<FieldMemory>(mem_id, [&](FieldMemory& m) { m = std::move(mem); });

  resp.has_focus_ = has_focus;
  resp.gained_focus_ = has_focus && !was_focused;
  resp.lost_focus_ = was_focused && !has_focus;
  resp.changed_ = ed.changed();
  const std::string hint = hint_;
  const bool password = password_;
  const std::string text = text_;
  // Called once the focus and changed flags are set, since widget_info picks its event from them.
  resp.widget_info([&] {
    WidgetInfo i;
    i.type = WidgetType::TextEdit;
    i.enabled = resp.enabled;
    i.label = hint;
    // A password's value is left out, so neither the output event nor the access registry carries
    // it.
    if (!password) {
      i.current_text_value = text;
    }
    return i;
  });
  return resp;
}

namespace detail {

namespace {
void zero(std::string& s) {
  // The whole buffer: a text that shrank leaves bytes past its end.
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}
}  // namespace

// Overwrites the composition and each undo and redo text before its memory is released; clearing
// the lists first would free the buffers with the text still in them. The final assignment resets
// selection, scroll and key repeat.
void wipe(FieldMemory& mem) {
  zero(mem.preedit);
  for (auto* list : {&mem.undo, &mem.redo}) {
    for (Snapshot& s : *list) {
      zero(s.text);
    }
    list->clear();
  }
  mem = FieldMemory{};
}

}  // namespace detail

// Gives offsets into the real text, in bytes, and nullopt when nothing is stored for the field.
// The id must be the one the field was shown with.
std::optional<TextSelection> text_field_selection(const Context& ctx, Id field_id) {
  return ctx.data_read<FieldMemory>(detail::field_memory_id(field_id),
                                    [](const FieldMemory* mem) -> std::optional<TextSelection> {
                                      if (mem == nullptr) {
                                        return std::nullopt;
                                      }
                                      return mem->sel;
                                    });
}

// Nothing is clamped here; the field does that against its text on its next pass. If that pass is
// also the one where focus arrives without a press, the cursor goes to the end and replaces this
// selection.
void set_text_field_selection(Context& ctx, Id field_id, TextSelection sel) {
  ctx.data_mut<FieldMemory>(detail::field_memory_id(field_id), [&](FieldMemory& mem) {
    mem.sel = sel;
    mem.column.reset();
  });
}

// Overwrites first and removes second, as removal alone would only release the memory. The
// caller's own string is not reached from here and stays as it is.
void wipe_text_field(Context& ctx, Id field_id) {
  ctx.data_mut<FieldMemory>(detail::field_memory_id(field_id),
                            [](FieldMemory& mem) { detail::wipe(mem); });
  ctx.data_remove<FieldMemory>(detail::field_memory_id(field_id));
  // Its focus, and the drawing core's own text editing state should it
  // ever have held this field.
  ctx.for_each_viewport([&](Context::ViewportState& v) {
    for (auto* f : {&v.focused, &v.focused_at_pass_start, &v.active_text_edit}) {
      if (*f == field_id) {
        f->reset();
      }
    }
    // Leaves only this viewport's turn; the others are still visited.
    if (v.imgui == nullptr) {
      return;
    }
    ImGuiInputTextState& st = v.imgui->InputTextState;
    if (st.ID == field_id.short_value()) {
      // Clears by capacity, not by size, to catch what longer texts left behind. TextW counts wide
      // characters, hence the factor for bytes. ClearFreeMemory must come after, since it gives
      // the buffers up.
      explicit_bzero(st.TextW.Data, static_cast<std::size_t>(st.TextW.Capacity) * sizeof(ImWchar));
      explicit_bzero(st.TextA.Data, static_cast<std::size_t>(st.TextA.Capacity));
      explicit_bzero(st.InitialTextA.Data, static_cast<std::size_t>(st.InitialTextA.Capacity));
      st.ClearFreeMemory();
      st.ID = 0;
    }
  });
}

}  // namespace ostrel::ui
