#pragma once

// The workspace's pages that draw from the frame's copies: one line per page
// in page_table.cpp hands the page its values, its state and the frame's
// action and command lists.

#include "ostrel/ui/ui.hpp"
#include "workspace.hpp"

namespace ostrel::client_ui {

struct WorkspaceFrame;

// Draws `page` and returns true, or returns false when the page has no
// drawing of its own (the workspace then shows its rail entry).
bool draw_page_of(WorkspacePage page, ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state);

}  // namespace ostrel::client_ui
