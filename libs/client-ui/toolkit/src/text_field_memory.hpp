#pragma once

// What a text field remembers between frames, kept in the context's data
// store under the field's id.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/input.hpp"
#include "ostrel/ui/text_editing.hpp"

namespace ostrel::ui::detail {

struct Snapshot {
  std::string text;
  TextSelection sel;
};

struct FieldMemory {
  TextSelection sel;
  Vec2 scroll;
  // Column the cursor keeps while moving up and down.
  std::optional<float> column;
  std::string preedit;
  std::optional<std::pair<std::size_t, std::size_t>> preedit_cursor;
  std::vector<Snapshot> undo;
  std::vector<Snapshot> redo;
  // The key that repeats while held, with its modifiers.
  std::optional<Key> repeat_key;
  Modifiers repeat_mods;
  double repeat_next = 0.0;
  // Drag selection: the word or line the press selected.
  std::optional<TextSelection> press_unit;
  int press_clicks = 0;
};

// The data store's key of a field's memory.
inline Id field_memory_id(Id field_id) {
  return field_id.with("ostrel-text-field");
}

// Overwrites every text the memory holds (to the end of each buffer) with
// zero bytes, then empties it.
void wipe(FieldMemory& mem);

}  // namespace ostrel::ui::detail
