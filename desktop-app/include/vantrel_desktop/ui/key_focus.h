#pragma once
// Which part of the repository view the keyboard drives, and Tab between the parts. ImGui knows
// only text fields as keyboard targets; the file list and the file view take keys too (arrows,
// pages, Enter). The area that holds the keys is set by a click in it, by Enter on a file, or by
// Tab, and takes them only while no text field is being edited.
//
// Tab and Shift+Tab visit the stops of the frame in the order they were registered (the order
// the window draws them: the filter field, the file list, the file view, the find field), and
// wrap around. Process-wide state of the window's thread; call between NewFrame and Render.
// Nothing fails.
namespace vantrel::desktop::ui {

enum class KeyArea { none, file_list, file_view };

KeyArea key_area();
// Gives the keys to `area`; a field being edited stops being edited.
void set_key_area(KeyArea area);
// Whether `area` takes the keys this frame: it holds them and no text field is being edited.
bool takes_keys(KeyArea area);

// Registers an area as this frame's next Tab stop.
void tab_stop(KeyArea area);
// Registers the text field `field_id` (the id given to text_field) as this frame's next Tab stop.
// Call right before drawing the field, in the same window, and end_field_stop right after:
// when Tab has just arrived at it, the field is focused; ImGui's own Tab does not visit it.
void begin_field_stop(const char* field_id);
void end_field_stop();
// After the frame's last stop: Tab or Shift+Tab pressed this frame moves to the next or
// previous stop.
void end_tab_stops();

}  // namespace vantrel::desktop::ui
