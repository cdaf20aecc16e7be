#pragma once
// The repository search in the central area of the repository view: a query with its toggles
// and path globs, and every line that holds it, grouped by file. The search runs on a worker of
// its own; each change of the query stops the running search and starts the next, and results
// land at the start of a frame. What the view keeps (query, toggles, results) lives on the
// window's thread and belongs to the file list of one open. Window's thread only; nothing fails.
#include <cstddef>
#include <string_view>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/file_view.h"

namespace vantrel::desktop {

// Handles Ctrl+Shift+F (opens the view, its query field focused) and, while the view is open,
// draws it into the current window (the central area beside the file panel) and returns true.
// Returns false when the view is closed: the caller draws the file view. Escape, or showing a
// file from the file list, closes it.
bool search_view(App& app);

// Opens the view, its query field focused.
void open_search_view();
// A small button "Поиск" at the top of the file panel, by the file filter, that opens the view.
void search_button();

// Call before the file view draws file `file` (its text `text`): when that file was opened from
// a search result, the view is scrolled to the result's line, its match selected, and the find
// bar holds the query.
void reveal_search_result(ui::FileView& view, std::size_t file, std::string_view text);

}  // namespace vantrel::desktop
