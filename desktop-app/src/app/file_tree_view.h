#pragma once
// The file panel of the repository view (the files as a folder tree, or the filter's flat list
// of matches while the filter holds text) and the breadcrumb of the shown file's folders. What
// they keep between frames (open folders, the filter, the keyboard's row) belongs to the file
// list of one open and starts afresh with the next. Window's thread only.
#include "vantrel_desktop/app/app.h"

namespace vantrel::desktop {

// Draws the panel's content into the current window and applies its clicks and keys.
void file_panel(App& app);
// The folders above the shown file, each a button that shows that folder in the tree, then the
// file's name. Draws into the current window (a bar above the file view).
void file_breadcrumb(App& app);
// Says that an open ran this frame: the file list is new even if it sits where the old one did.
void file_list_replaced();

}  // namespace vantrel::desktop
