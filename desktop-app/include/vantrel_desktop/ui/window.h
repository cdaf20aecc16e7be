#pragma once
// The native window shell: one GLFW window with an OpenGL 3 context and a Dear ImGui context,
// run on the calling thread until the user closes the window.
#include <expected>
#include <functional>
#include <string>

namespace vantrel::desktop {

struct WindowOptions {
  std::string title;
  float width = 960.0f;  // initial inner size in logical points
  float height = 640.0f;
};

struct [[nodiscard]] WindowError {
  std::string description;  // one readable line
};

// Called once per frame with the ImGui context current, between NewFrame and Render.
using FrameCallback = std::move_only_function<void()>;

// Opens the window, calls `create` once before the first frame and keeps what it returns (the
// application with its state) until the window has closed, calling it once per frame. Frames
// are drawn at most once per display refresh: for a moment after input, and while a frame asks
// for the next (request_frame); at rest the window waits for events and draws nothing (a focused
// text field still blinks its cursor). Stores no settings: no
// imgui.ini, no window geometry. Text is rasterised for the monitor's content scale and the
// UI is laid out in logical points. `app_name` names the window class.
// Fails when the window system, the OpenGL context or the fonts cannot be set up.
[[nodiscard]] std::expected<void, WindowError> run_window(const std::string& app_name, const WindowOptions& options,
                                            std::move_only_function<FrameCallback()> create);

// Any thread: makes a window that waits for input draw its next frame soon (a worker has handed
// back a result). Does nothing when no window is open; never blocks for long, never fails.
void wake_window() noexcept;

// Window's thread, during a frame: something on screen moves without input (an operation's
// progress, colours filling in), so the next frame is drawn at the display's pace instead of
// after the next event. Holds for the next frame only: ask every frame while it lasts.
void request_frame() noexcept;

}  // namespace vantrel::desktop
