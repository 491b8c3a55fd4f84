#pragma once

#include "ostrel/ui/output.hpp"
#include "ostrel/window_glue/glue_state.hpp"

namespace ostrel::window_glue {

// Whether a custom pointer image can become a native cursor.
bool cursor_bitmap_usable(const ui::CursorBitmap& b, std::string* reason = nullptr);

// Applies one frame's output to the window. Without event-loop access (an
// immediate viewport) a custom bitmap is never used.
void apply_platform_output(WindowGlueState& state, NativeWindow& window, bool event_loop_access,
                           const ui::PlatformOutput& output);
void set_pointer_icon(WindowGlueState& state, NativeWindow& window, ui::CursorIcon icon);

}  // namespace ostrel::window_glue
