#include "vantrel_desktop/ui/key_focus.h"

#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace vantrel::desktop::ui {
namespace {

struct Stop {
  KeyArea area = KeyArea::none;  // none: a field
  ImGuiID field = 0;
  std::string field_id;
};

struct FocusState {
  KeyArea area = KeyArea::none;
  int frame = -1;           // the frame `stops` belong to
  std::vector<Stop> stops;  // this frame's, in order
  std::string focus_field;  // a field Tab arrived at, focused when it is drawn next
};

FocusState& state() {
  static FocusState s;
  return s;
}

// The stops start afresh with every frame.
std::vector<Stop>& frame_stops() {
  FocusState& s = state();
  if (s.frame != ImGui::GetFrameCount()) {
    s.frame = ImGui::GetFrameCount();
    s.stops.clear();
  }
  return s.stops;
}

ImGuiID field_imgui_id(const char* field_id) { return ImGui::GetID((std::string("##") + field_id).c_str()); }

// The text field being edited, or 0 (a button held down is no field).
ImGuiID editing() {
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID ? g.ActiveId : 0;
}

}  // namespace

KeyArea key_area() { return state().area; }

void set_key_area(KeyArea area) {
  state().area = area;
  if (area != KeyArea::none && editing() != 0) ImGui::ClearActiveID();
}

bool takes_keys(KeyArea area) {
  return area != KeyArea::none && state().area == area && editing() == 0;
}

void tab_stop(KeyArea area) { frame_stops().push_back(Stop{area, 0, {}}); }

void begin_field_stop(const char* field_id) {
  frame_stops().push_back(Stop{KeyArea::none, field_imgui_id(field_id), field_id});
  FocusState& s = state();
  if (s.focus_field == field_id) {
    s.focus_field.clear();
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
}

void end_field_stop() { ImGui::PopItemFlag(); }

void end_tab_stops() {
  const ImGuiIO& io = ImGui::GetIO();
  std::vector<Stop>& stops = frame_stops();
  if (stops.empty() || io.KeyCtrl || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) return;
  FocusState& s = state();
  // Where the keys are now: the field being edited, else the area that holds them.
  const ImGuiID active = editing();
  std::size_t at = stops.size();
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const bool here = active != 0 ? stops[i].field == active : stops[i].area != KeyArea::none && stops[i].area == s.area;
    if (here) {
      at = i;
      break;
    }
  }
  const std::size_t n = stops.size();
  std::size_t next;
  if (at == n) {
    next = io.KeyShift ? n - 1 : 0;
  } else {
    next = io.KeyShift ? (at + n - 1) % n : (at + 1) % n;
  }
  const Stop& to = stops[next];
  if (to.area != KeyArea::none) {
    set_key_area(to.area);
    if (active != 0) ImGui::ClearActiveID();
    return;
  }
  // A field: focused when it is drawn in the next frame. The keys go to no area meanwhile.
  s.area = KeyArea::none;
  if (active != 0) ImGui::ClearActiveID();
  s.focus_field = to.field_id;
}

}  // namespace vantrel::desktop::ui
