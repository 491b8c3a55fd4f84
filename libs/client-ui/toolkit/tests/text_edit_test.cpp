// Text fields: the editing model as tables, and the field in headless frames
// (characters beyond U+FFFF typed and pasted, keys taken before the field,
// the caret's style, the composition at the caret).
#include <gtest/gtest.h>
#include <imgui.h>

#include "../src/text_field_memory.hpp"
#include "headless.hpp"
#include "ostrel/ui/text_editing.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {
namespace {

using test::Headless;
namespace te = text_editing;

// The first test runs the text_editing functions on a plain string and a selection, with no frame
// at all. The others drive a real field through headless frames: frame() queues events, body()
// adds the field, and its response lands in last, where later steps read its rectangle, focus and
// id. The field edits the fixture's text in place, so a test compares that string after each step.
// Tests that type or press keys call focus() first, because the field takes such input only once a
// click has focused it.
const std::string kGrin = "\xF0\x9F\x98\x80";    // U+1F600, four bytes
const std::string kGothic = "\xF0\x90\x8D\x88";  // U+10348, in no test font

TEST(TextEditing, EditsKeepWholeCodePoints) {
  struct Case {
    std::string text;
    // Offsets count bytes, not characters: 5 in "a" + kGrin + "b" stands between the emoji and b,
    // after one byte and then four.
    TextSelection sel;
    std::string op;  // "type:<s>", "bs", "del", "bsw"
    bool multiline;
    std::size_t limit;
    std::string after;
    std::size_t cursor;
  };
  // The largest size_t stands for "no limit" in the table.
  const std::size_t none = static_cast<std::size_t>(-1);
  const std::vector<Case> cases = {
      {"a" + kGrin, {5, 5}, "type:b", false, none, "a" + kGrin + "b", 6},
      {"a" + kGrin + "b", {5, 5}, "bs", false, none, "ab", 1},
      {"a" + kGrin + "b", {1, 1}, "del", false, none, "ab", 1},
      {"ab", {1, 1}, "type:" + kGrin, false, none, "a" + kGrin + "b", 5},
      {"hello world", {11, 11}, "bsw", false, none, "hello ", 6},
      {"abc", {3, 0}, "type:x", false, none, "x", 1},
      {"", {0, 0}, "type:a\r\nb", false, none, "a b", 3},
      {"", {0, 0}, "type:a\r\nb\rc", true, none, "a\nb\nc", 5},
      {"",
       {0, 0},
       "type:a\x01\x7f"
       "b",
       false,
       none,
       "ab",
       2},
      // Each byte that is not UTF-8 becomes U+FFFD (a cut-off sequence too).
      {"",
       {0, 0},
       "type:a\xFF"
       "b\xF0\x9F",
       false,
       none,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD",
       11},
      // The limit counts characters and never splits one.
      {"ab", {2, 2}, "type:" + kGrin + kGrin, false, 3, "ab" + kGrin, 6},
      {"abc", {3, 3}, "type:d", false, 3, "abc", 3},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    TextSelection sel = c.sel;
    // rfind with position 0 matches at the start only; the prefix is five characters long, so
    // substr(5) is the text to insert.
    if (c.op.rfind("type:", 0) == 0) {
      te::insert(t, sel, c.op.substr(5), c.multiline, c.limit);
    } else if (c.op == "bs") {
      te::erase_backward(t, sel, false);
    } else if (c.op == "bsw") {
      te::erase_backward(t, sel, true);
    } else if (c.op == "del") {
      te::erase_forward(t, sel, false);
    }
    EXPECT_EQ(t, c.after) << c.op;
    EXPECT_EQ(sel.cursor, c.cursor) << c.op;
    // Every edit must leave a collapsed selection, also the row that starts with all of "abc"
    // selected and types over it.
    EXPECT_TRUE(sel.empty()) << c.op;
  }
  // The bytes are a at 0, the emoji at 1 to 4 and b at 5. Offset 3 lies inside the emoji and so
  // falls back to 1, and character 2 (b) begins at byte 5.
  const std::string s = "a" + kGrin + "b";
  EXPECT_EQ(te::next_char(s, 1), 5u);
  EXPECT_EQ(te::prev_char(s, 5), 1u);
  EXPECT_EQ(te::floor_boundary(s, 3), 1u);
  EXPECT_EQ(te::char_count(s), 3u);
  EXPECT_EQ(te::byte_of_char(s, 2), 5u);
  EXPECT_EQ(te::word_at("one two", 5), (TextSelection{7, 4}));
}

class Field : public ::testing::Test {
 protected:
  Headless h;
  std::string text;
  Response last;
  bool multiline = false;
  // Runs in the same Ui ahead of the field, so it can take input before the field sees it.
  std::function<void(Ui&)> before_field;
  std::string hint;

  void body(Ui& ui) {
    if (before_field) {
      before_field(ui);
    }
    TextEdit e = multiline ? TextEdit::multiline(text) : TextEdit::singleline(text);
    last = ui.add(e.hint_text(hint).id_salt("field"));
  }
  // Without events this is a plain frame, used to let the field settle or to get fresh output
  // after a change.
  FullOutput frame(std::vector<Event> events = {}) {
    return h.panel_frame([&](Ui& ui) { body(ui); }, std::move(events));
  }
  // The first frame only lays the field out, since last.rect is unknown before it. Press and
  // release then go into separate frames, as a real click would.
  void focus() {
    frame();
    const Pos2 p = last.rect.center();
    frame({Headless::move(p), Headless::press(p)});
    frame({Headless::release(p)});
    ASSERT_TRUE(last.has_focus());
  }
  // The release matters: a key left down goes on repeating when the clock advances.
  void tap(Key k, Modifiers m = {}) {
    frame({Headless::key(k, true, m)});
    frame({Headless::key(k, false, m)});
  }
  // The pointer refers into out, so the caller must keep that output in a local for as long as it
  // uses the node. Null when the frame described no text field.
  const AccessNode* node(const FullOutput& out) {
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.type == WidgetType::TextEdit) {
        return &n;
      }
    }
    return nullptr;
  }
};

TEST_F(Field, KeepsCharactersBeyondTheBasicPlaneTypedAndPasted) {
  focus();
  frame({event::Text{"a" + kGrin}});
  frame({event::Text{"b"}});
  EXPECT_EQ(text, "a" + kGrin + "b");
  frame({event::Paste{kGothic + "c"}});
  EXPECT_EQ(text, "a" + kGrin + "b" + kGothic + "c");
  // The cursor steps over whole characters: two steps left and a
  // backspace take the four-byte character and nothing else.
  tap(Key::ArrowLeft);
  tap(Key::ArrowLeft);
  // From the end the cursor has passed c and then all four bytes of kGothic, so it stands right
  // behind b, and b is what the backspace removes.
  tap(Key::Backspace);
  EXPECT_EQ(text, "a" + kGrin + kGothic + "c");
  // A character no font has is drawn as the replacement glyph; the text and
  // its description keep it.
  const FullOutput out = frame();
  const AccessNode* n = node(out);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->info.current_text_value, text);
  auto g = h.ctx().fonts().layout_job(
      LayoutJob::simple_singleline(kGothic, FontId::proportional(13.0f), Color32::white()), 1.0f);
  ASSERT_EQ(g->rows.size(), 1u);
  ASSERT_EQ(g->rows[0].glyphs.size(), 1u);
  EXPECT_NE(g->rows[0].glyphs[0].chr, U'\U00010348');
  EXPECT_EQ(g->text(), kGothic);
}

TEST_F(Field, EnterTakenBeforeTheFieldNeverReachesIt) {
  // A multiline field gives Enter a visible effect, a newline, so the test can tell whether the
  // key arrived.
  multiline = true;
  focus();
  frame({event::Text{"hi"}});
  bool take = true;
  int taken = 0;
  before_field = [&](Ui& ui) {
    if (take && ui.ctx().input_mut().consume_key({}, Key::Enter)) {
      ++taken;
    }
  };
  tap(Key::Enter);
  // tap() runs before_field twice, once for the press and once for the release; the count of 1
  // shows that the release is not taken as another press.
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(text, "hi");
  // The same key with the hook switched off must reach the field, which shows that consuming it
  // made the difference.
  take = false;
  tap(Key::Enter);
  EXPECT_EQ(text, "hi\n");
}

// The bounding box of the vertices drawn in one colour.
std::optional<Rect> painted_in(const FullOutput& out, Color32 c) {
  // The packed colour must match exactly, so anything else drawn in that colour would widen the
  // box. Callers need a colour that is unique in the frame.
  const ImU32 want = c.packed();
  std::optional<Rect> box;
  for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
    const ImDrawList* list = out.draw_data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col == want) {
        // Each vertex is a rectangle of zero size that the union grows; with no match the result
        // stays empty.
        const Rect r = Rect::from_min_max({v.pos.x, v.pos.y}, {v.pos.x, v.pos.y});
        box = box ? box->union_with(r) : r;
      }
    }
  }
  return box;
}

TEST_F(Field, TheCaretHasTheStylesWidthAndColourAndStandsBeforeTheHint) {
  Style st = *h.ctx().style();
  // A colour of its own lets painted_in tell the caret from the rest of the frame.
  st.visuals.text_cursor = Stroke{2.0f, Color32::from_rgb(0x22, 0x5C, 0xAA)};
  st.visuals.widgets.inactive.bg_stroke.color = Color32::from_rgb(1, 2, 3);
  h.ctx().set_style(st);
  hint = "Kod";
  focus();
  const FullOutput out = frame();
  const auto caret = painted_in(out, st.visuals.text_cursor.color);
  ASSERT_TRUE(caret.has_value());
  EXPECT_GE(caret->width(), 1.5f);
  EXPECT_LE(caret->width(), 4.5f);  // with the edge smoothing
  EXPECT_GE(caret->height(), 10.0f);
  // The hint's glyphs start right of the caret.
  const auto hint_box = painted_in(out, st.visuals.weak_text_color());
  ASSERT_TRUE(hint_box.has_value());
  EXPECT_GE(hint_box->min.x, caret->max.x - 0.01f);
}

TEST_F(Field, TheCompositionIsDrawnAtTheCaretAndTheInputMethodAreaFollowsIt) {
  focus();
  frame({event::Text{"ab"}});
  // Puts the caret between a and b, so that the later commit shows where it inserts: "a" + "xy" +
  // "b".
  tap(Key::ArrowLeft);
  FullOutput out = frame();
  ASSERT_TRUE(out.platform_output.ime.has_value());
  const float caret_x = out.platform_output.ime->rect.min.x;
  event::Ime pre;
  pre.kind = event::Ime::Kind::Preedit;
  pre.text = "xy";
  out = frame({pre});
  ASSERT_TRUE(out.platform_output.ime.has_value());
  // The area moved past the composition; the text is unchanged until commit.
  EXPECT_GT(out.platform_output.ime->rect.min.x, caret_x);
  EXPECT_EQ(text, "ab");
  const AccessNode* n = node(out);
  ASSERT_NE(n, nullptr);
  // The description given to assistive tools must leave the uncommitted composition out as well.
  EXPECT_EQ(n->info.current_text_value, "ab");
  event::Ime commit;
  commit.kind = event::Ime::Kind::Commit;
  commit.text = "xy";
  frame({commit});
  EXPECT_EQ(text, "axyb");
}

TEST_F(Field, AWipedFieldKeepsNoCopyOfItsTextAndLosesItsFocus) {
  focus();
  for (const char* part : {"K7", "Q2", "X9"}) {
    frame({event::Text{part}});
    tap(Key::Space);
  }
  const Modifiers ctrl{.ctrl = true, .command = true};
  tap(Key::Z, ctrl);  // a redo text too
  // The composition is left uncommitted so that the field's memory holds a preedit text too.
  event::Ime pre;
  pre.kind = event::Ime::Kind::Preedit;
  pre.text = "Z4";
  frame({pre});
  const Id mem_id = detail::field_memory_id(last.id);
  // Every text the field's memory holds, to the end of each buffer.
  auto remembered = [&](bool whole_buffers) {
    std::string all;
    h.ctx().data_read<detail::FieldMemory>(mem_id, [&](const detail::FieldMemory* m) {
      // No memory under this id counts as nothing remembered, and the result is empty.
      if (m == nullptr) {
        return;
      }
      auto add = [&](const std::string& s) {
        all.append(s.data(), whole_buffers ? s.capacity() : s.size());
      };
      add(m->preedit);
      for (const auto* list : {&m->undo, &m->redo}) {
        for (const auto& snap : *list) {
          add(snap.text);
        }
      }
    });
    return all;
  };
  // Shows first that the memory does hold these texts; otherwise their absence after the wipe
  // would prove nothing.
  const std::string before = remembered(false);
  for (const char* secret : {"K7", "Q2", "Z4"}) {
    EXPECT_NE(before.find(secret), std::string::npos) << secret;
  }
  // The string belongs to the caller and wipe_text_field gets only the context and the id, so it
  // is overwritten here. The fill must come before clear(), which sets the length to 0 without
  // erasing the bytes.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
  wipe_text_field(h.ctx(), last.id);
  const std::string after = remembered(true);
  // Single characters are searched for, so even a fragment of a text would be found.
  for (const char* secret : {"K", "7", "Q", "2", "X", "9", "Z", "4"}) {
    EXPECT_EQ(after.find(secret), std::string::npos) << secret;
  }
  // last still holds the response from before the wipe; a new frame is needed to see the focus
  // gone.
  frame();
  EXPECT_FALSE(last.has_focus());
  // Focused again, undo and redo have nothing to bring back.
  focus();
  tap(Key::Z, ctrl);
  tap(Key::Y, ctrl);
  EXPECT_EQ(text, "");
  frame();
  const std::string later = remembered(false);
  for (const char* secret : {"K7", "Q2", "X9", "Z4"}) {
    EXPECT_EQ(later.find(secret), std::string::npos) << secret;
  }
}

TEST_F(Field, HeldKeysRepeatAndClicksPlaceTheCursor) {
  focus();
  frame({event::Text{"abcdef"}});
  // No release follows, so the key stays held over the next frames.
  frame({Headless::key(Key::Backspace, true)});
  EXPECT_EQ(text, "abcde");
  h.advance(1.0);
  frame();
  // Only a shorter text is required, not a number of repeats, so the test does not depend on the
  // repeat rate.
  EXPECT_LT(text.size(), 5u);
  frame({Headless::key(Key::Backspace, false)});
  const std::size_t left = text.size();
  h.advance(1.0);
  frame();
  EXPECT_EQ(text.size(), left);
  // A click before the text puts the cursor at its start.
  text = "xyz";
  // The text was replaced from outside; this frame lets the field take it up before the click is
  // placed.
  frame();
  const Pos2 p{last.rect.min.x + 2.0f, last.rect.center().y};
  frame({Headless::move(p), Headless::press(p)});
  frame({Headless::release(p)});
  frame({event::Text{"0"}});
  EXPECT_EQ(text, "0xyz");
}

}  // namespace
}  // namespace ostrel::ui
