#include "vantrel_desktop/ui/text_zoom.h"

#include <algorithm>
#include <array>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace vantrel::desktop::ui {
namespace {

// The steps a browser's zoom takes: small ones near the default, larger further out.
constexpr std::array<float, 13> kSteps = {0.5f, 0.67f, 0.75f, 0.8f, 0.9f, 1.0f, 1.1f,
                                          1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f};
static_assert(kSteps[kDefaultZoomStep] == 1.0f);

std::size_t g_step = kDefaultZoomStep;

// The window backend reports these keys by their window-system codes.
bool pressed(int key) { return ImGui::IsKeyPressed(key); }

}  // namespace

std::span<const float> zoom_steps() { return kSteps; }
std::size_t zoom_step() { return g_step; }
void set_zoom_step(std::size_t step) { g_step = std::min(step, kSteps.size() - 1); }
float text_zoom() { return kSteps[g_step]; }

void zoom_keys() {
  if (!ImGui::GetIO().KeyCtrl) return;
  // Ctrl+= is Ctrl++ without Shift, as in every other program.
  if ((pressed(GLFW_KEY_EQUAL) || pressed(GLFW_KEY_KP_ADD)) && g_step + 1 < kSteps.size()) ++g_step;
  if ((pressed(GLFW_KEY_MINUS) || pressed(GLFW_KEY_KP_SUBTRACT)) && g_step > 0) --g_step;
  if (pressed(GLFW_KEY_0) || pressed(GLFW_KEY_KP_0)) g_step = kDefaultZoomStep;
}

}  // namespace vantrel::desktop::ui
