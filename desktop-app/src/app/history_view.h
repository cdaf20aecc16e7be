#pragma once
// The repository's history beside its files: the toggles under the commit line, the commit
// list, one commit with its changed files and the selected file's diff, and a file's history.
// Everything is read from the map the open kept, on workers of the view's own; the window's
// thread only draws what they handed back.
#include "vantrel_desktop/app/app.h"

namespace vantrel::desktop::history_view {

// Draws "Файлы" / "История" (and "История файла" while a file is shown) under the commit line.
// Returns true when the history is to be drawn instead of the files.
bool toggles(App& app);

// The history: commit list on the left, the selected commit in the rest.
void panel(App& app);

}  // namespace vantrel::desktop::history_view
