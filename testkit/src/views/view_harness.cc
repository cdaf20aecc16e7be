#include "vantrel_testkit/view_harness.h"

#include <cstdlib>
#include <cstdio>

#include "vantrel_desktop/ui/fonts.h"

namespace vantrel::testkit {

using desktop::ui::DrawnWidget;
using desktop::ui::WidgetKind;

ViewHarness::ViewHarness(ImVec2 display_size, bool record) : record_(record), display_size_(display_size) {
  previous_ = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  // The OpenGL renderer offers this too; without it a huge text would overflow 16-bit indices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // Keys are known by their own enum value (what a backend's key map would say).
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  desktop::ui::apply_theme(ImGui::GetStyle());
  if (auto fonts = desktop::ui::load_fonts(*io.Fonts, 1.0f); !fonts) {
    std::fprintf(stderr, "view harness: %s\n", fonts.error().c_str());
    std::abort();
  }
  if (record_) desktop::ui::set_recorder(&recorder_);
  // The clipboard is the harness's own string.
  io.ClipboardUserData = &clipboard_;
  io.SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) = text; };
  io.GetClipboardTextFn = [](void* user) { return static_cast<std::string*>(user)->c_str(); };
}

ViewHarness::~ViewHarness() {
  if (record_) desktop::ui::set_recorder(nullptr);
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_ == context_ ? nullptr : previous_);
}

void ViewHarness::frame(const Draw& draw) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = display_size_;
  io.DeltaTime = 1.0f / 60.0f;
  recorder_.drawn.clear();
  // As the window shell does between frames: the characters the last frames' texts brought, or
  // a new text zoom.
  if (desktop::ui::atlas_outdated()) {
    if (auto fonts = desktop::ui::load_fonts(*io.Fonts, 1.0f); !fonts) {
      std::fprintf(stderr, "view harness: %s\n", fonts.error().c_str());
      std::abort();
    }
  }
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  io.MouseWheel = 0.0f;
}

void ViewHarness::frames(desktop::App& app, int count) {
  for (int i = 0; i < count; ++i) frame(app);
}

std::vector<std::string> ViewHarness::texts() const {
  std::vector<std::string> out;
  for (const DrawnWidget& w : recorder_.drawn) {
    if (w.kind != WidgetKind::panel) out.push_back(w.text);
  }
  return out;
}

std::vector<std::string> ViewHarness::entries_in(std::string_view panel_id) const {
  std::vector<std::string> out;
  bool inside = false;
  for (const DrawnWidget& w : recorder_.drawn) {
    if (w.kind == WidgetKind::panel) inside = w.text == panel_id;
    if (inside && w.kind == WidgetKind::selectable) out.push_back(w.text);
  }
  return out;
}

const DrawnWidget* ViewHarness::find(std::string_view text, std::optional<WidgetKind> kind) const {
  for (const DrawnWidget& w : recorder_.drawn) {
    if (w.text == text && (!kind || w.kind == *kind)) return &w;
  }
  return nullptr;
}

bool ViewHarness::click(desktop::App& app, std::string_view text, std::optional<WidgetKind> kind,
                        std::size_t occurrence) {
  const DrawnWidget* target = nullptr;
  for (const DrawnWidget& w : recorder_.drawn) {
    if (w.text == text && (!kind || w.kind == *kind) && occurrence-- == 0) {
      target = &w;
      break;
    }
  }
  if (target == nullptr) return false;
  const WidgetKind target_kind = target->kind;
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((target->min.x + target->max.x) / 2, (target->min.y + target->max.y) / 2);
  frame(app);
  io.MouseDown[0] = true;
  frame(app);
  io.MouseDown[0] = false;
  frame(app);
  for (const DrawnWidget& w : recorder_.drawn) {
    if (w.clicked && w.text == text && w.kind == target_kind) return true;
  }
  return false;
}

void ViewHarness::type(desktop::App& app, std::string_view text) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
  frame(app);
}

void ViewHarness::press_key(desktop::App& app, int key, bool ctrl, bool shift) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  io.KeysDown[key] = true;
  frame(app);
  io.KeysDown[key] = false;
  frame(app);
  io.KeyCtrl = false;
  io.KeyShift = false;
}

void ViewHarness::drag(desktop::App& app, ImVec2 from, ImVec2 to) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = from;
  frame(app);
  io.MouseDown[0] = true;
  frame(app);
  io.MousePos = to;
  frame(app);
  io.MouseDown[0] = false;
  frame(app);
}

void ViewHarness::wheel(desktop::App& app, ImVec2 at, float lines) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  frame(app);
  io.MouseWheel = lines;
  frame(app);
}

ImDrawData* ViewHarness::draw_data() const { return ImGui::GetDrawData(); }

DrawnFileText draw_file_text(ViewHarness& harness, std::string_view text, const desktop::ui::FileTextMarks& marks,
                             ImVec2 size) {
  DrawnFileText out;
  for (int frame = 0; frame < 2; ++frame) {
    harness.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(size);
      ImGui::Begin("file", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::PushFont(desktop::ui::face(desktop::ui::Face::mono));
      ImDrawList* list = ImGui::GetWindowDrawList();
      const int first_vertex = list->VtxBuffer.Size;
      out.layout = desktop::ui::file_text(text, marks);
      out.glyphs.clear();
      for (int i = first_vertex; i + 3 < list->VtxBuffer.Size; i += 4) out.glyphs.push_back(list->VtxBuffer[i]);
      out.text_colour = ImGui::GetColorU32(ImGuiCol_Text);
      out.dimmed_colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
      ImGui::PopFont();
      ImGui::End();
    });
  }
  return out;
}

}  // namespace vantrel::testkit
