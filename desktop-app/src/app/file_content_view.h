#pragma once
// The selected file when it is better seen other than as its text: a Markdown file rendered, an
// image as a picture, a binary file as a hex dump.
#include "vantrel_desktop/app/app.h"

namespace vantrel::desktop {

// Draws the selected file (app.selected_file must name one) when it is shown other than as
// text, and returns true. Returns false when the caller is to draw the file's text: a plain
// text file, or one whose toggle ("Исходный текст", "Показать текст") asks for its text, in
// which case the toggle has been drawn above. A Markdown link to a file of the repository
// selects that file; any other link is put on the clipboard, never opened. Nothing fails: a
// file that cannot be shown so says why and shows its text or bytes instead.
bool file_content_view(App& app);

}  // namespace vantrel::desktop
