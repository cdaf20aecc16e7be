#pragma once
// The text size the reader chose for this run: Ctrl+= and Ctrl+- (or the keypad's + and -) step
// through fixed sizes, Ctrl+0 goes back to the default. Only the text changes size; panels keep
// their widths in logical points. Nothing is stored: every run starts at the default, which the
// monitor's content scale already makes readable (fonts.h). The atlas is rasterised again at the
// chosen size between frames (atlas_outdated in fonts.h), never scaled up or down.
// Process-wide state of the window's thread; nothing fails.
#include <cstddef>
#include <span>

namespace vantrel::desktop::ui {

// The factors over the default text size, smallest first; kDefaultZoomStep is 1.
std::span<const float> zoom_steps();
inline constexpr std::size_t kDefaultZoomStep = 5;

std::size_t zoom_step();
// Clamped to the steps.
void set_zoom_step(std::size_t step);
// The current factor.
float text_zoom();

// Takes this frame's zoom keys, in any window; call between NewFrame and Render.
void zoom_keys();

}  // namespace vantrel::desktop::ui
