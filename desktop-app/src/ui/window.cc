#include "vantrel_desktop/ui/window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/widgets.h"

// The application icon, rendered at build time as raw RGBA (packaging/window_icon.cmake).
extern "C" const unsigned char vantrel_window_icon_16[];
extern "C" const unsigned long vantrel_window_icon_16_size;
extern "C" const unsigned char vantrel_window_icon_32[];
extern "C" const unsigned long vantrel_window_icon_32_size;
extern "C" const unsigned char vantrel_window_icon_48[];
extern "C" const unsigned long vantrel_window_icon_48_size;
extern "C" const unsigned char vantrel_window_icon_128[];
extern "C" const unsigned long vantrel_window_icon_128_size;

namespace vantrel::desktop {
namespace {

// GLFW reports errors through a callback; the shell keeps the last one for its own message.
std::string g_glfw_error;
// Input keeps frames coming for a while; without it the loop wakes slowly (text cursor blink).
double g_active_until = 0.0;
bool g_scale_changed = false;

// Whether wake_window may post to GLFW: set while the window system is up, under the lock, so a
// worker thread never posts into a terminated GLFW.
std::mutex g_wake_mutex;
bool g_wake_ready = false;

void set_wake_ready(bool ready) {
  const std::lock_guard lock(g_wake_mutex);
  g_wake_ready = ready;
}

// After input, frames keep coming this long (hover effects settle, tooltips open).
constexpr double kActiveSeconds = 1.0;
// The display's pace when the monitor does not tell its refresh rate.
constexpr double kDefaultFrameInterval = 1.0 / 60.0;
// A focused text field blinks its cursor: one frame per blink phase.
constexpr double kBlinkWait = 0.5;
// At rest: wait for events; the timeout only bounds the wait, it draws nothing new.
constexpr double kRestWait = 60.0;

// Set by request_frame during a frame: the next one is drawn without waiting for input.
bool g_frame_requested = false;

void on_glfw_error(int code, const char* description) {
  g_glfw_error = description != nullptr && *description != '\0' ? description : "GLFW error " + std::to_string(code);
}

void mark_active() { g_active_until = glfwGetTime() + kActiveSeconds; }
void on_cursor(GLFWwindow*, double, double) { mark_active(); }
void on_button(GLFWwindow*, int, int, int) { mark_active(); }
void on_scroll(GLFWwindow*, double, double) { mark_active(); }
void on_key(GLFWwindow*, int, int, int, int) { mark_active(); }
void on_char(GLFWwindow*, unsigned int) { mark_active(); }
void on_focus(GLFWwindow*, int) { mark_active(); }
void on_size(GLFWwindow*, int, int) { mark_active(); }
void on_refresh(GLFWwindow*) { mark_active(); }
void on_scale(GLFWwindow*, float, float) {
  g_scale_changed = true;
  mark_active();
}

// A key pressed and released between two frames (a quick tap, or a shortcut sent by a tool)
// would reach the interface as never down: it reads whether a key is down once a frame. A
// release that comes after a press since the last frame waits until the frame after the one
// that sees the keys down.
struct Release {
  int key, scancode, mods;
};
std::bitset<GLFW_KEY_LAST + 1> g_pressed_since_frame;
std::vector<Release> g_held_releases;

void on_key_held_for_a_frame(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (key >= 0 && key <= GLFW_KEY_LAST) {
    if (action == GLFW_PRESS) {
      g_pressed_since_frame.set(static_cast<std::size_t>(key));
      std::erase_if(g_held_releases, [&](const Release& r) { return r.key == key; });
    } else if (action == GLFW_RELEASE && g_pressed_since_frame.any()) {
      // Every release after a fresh press waits, the modifiers' too: a tool may let go of Ctrl
      // before the letter it held it for.
      g_held_releases.push_back(Release{key, scancode, mods});
      mark_active();
      return;
    }
  }
  ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

// After a frame: the keys it saw go up now, and the next frame is drawn so that it sees them up.
void release_held_keys(GLFWwindow* window) {
  g_pressed_since_frame.reset();
  if (g_held_releases.empty()) return;
  std::vector<Release> releases;
  releases.swap(g_held_releases);
  for (const Release& r : releases) ImGui_ImplGlfw_KeyCallback(window, r.key, r.scancode, GLFW_RELEASE, r.mods);
  g_frame_requested = true;
}

std::string with_glfw_error(const std::string& what) {
  return g_glfw_error.empty() ? what : what + ": " + g_glfw_error;
}

// Gives the window the application icon; the window manager picks the size it shows. An image
// whose byte count does not match its size is left out rather than read past its end. Where
// the window system has no window icons (Wayland), GLFW reports an error that is no failure of
// ours, so the last error is restored.
void set_window_icon(GLFWwindow* window) {
  struct Embedded {
    int side;
    const unsigned char* rgba;
    unsigned long size;
  };
  const Embedded embedded[] = {
      {16, vantrel_window_icon_16, vantrel_window_icon_16_size},
      {32, vantrel_window_icon_32, vantrel_window_icon_32_size},
      {48, vantrel_window_icon_48, vantrel_window_icon_48_size},
      {128, vantrel_window_icon_128, vantrel_window_icon_128_size},
  };
  GLFWimage images[std::size(embedded)];
  int count = 0;
  for (const Embedded& e : embedded) {
    if (e.size != static_cast<unsigned long>(e.side) * static_cast<unsigned long>(e.side) * 4) continue;
    // GLFW copies the pixels and never writes them.
    images[count++] = GLFWimage{e.side, e.side, const_cast<unsigned char*>(e.rgba)};
  }
  const std::string last_error = g_glfw_error;
  if (count > 0) glfwSetWindowIcon(window, count, images);
  g_glfw_error = last_error;
}

// Owns what it set up and releases it in reverse order, whatever way run_window leaves.
struct Shell {
  bool glfw = false;
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  bool platform = false;
  bool renderer = false;

  ~Shell() {
    set_wake_ready(false);
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (platform) ImGui_ImplGlfw_Shutdown();
    if (imgui != nullptr) ImGui::DestroyContext(imgui);
    if (window != nullptr) glfwDestroyWindow(window);
    if (glfw) glfwTerminate();
  }
};

float content_scale(GLFWwindow* window) {
  float x = 1.0f;
  float y = 1.0f;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0.0f ? x : 1.0f;
}

std::expected<void, std::string> build_fonts(GLFWwindow* window) {
  const float pixels_per_point = content_scale(window);
  ImGuiIO& io = ImGui::GetIO();
  if (auto loaded = ui::load_fonts(*io.Fonts, pixels_per_point); !loaded) return loaded;
  io.FontGlobalScale = 1.0f / pixels_per_point;
  return {};
}

// The GLFW backend speaks window coordinates. Where those are pixels (X11), divide them by the
// content scale so the UI is laid out in logical points; where the compositor already scales
// (Wayland), the factor comes out as one.
void to_logical_points(GLFWwindow* window) {
  int window_width = 0;
  int window_height = 0;
  int framebuffer_width = 0;
  int framebuffer_height = 0;
  glfwGetWindowSize(window, &window_width, &window_height);
  glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
  if (window_width <= 0 || framebuffer_width <= 0) return;
  const float factor = content_scale(window) * static_cast<float>(window_width) / static_cast<float>(framebuffer_width);
  if (factor == 1.0f || !(factor > 0.0f)) return;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(io.DisplaySize.x / factor, io.DisplaySize.y / factor);
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * factor, io.DisplayFramebufferScale.y * factor);
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
    io.MousePos = ImVec2(io.MousePos.x / factor, io.MousePos.y / factor);
  }
}

// Losing the X server while running would end the process with Xlib's own multi-line report.
// The handler makes it end like every other shell failure: one "Error: " line and status 1.
// Xlib exits when the handler returns, so it never does. Looked up at run time: the window
// system library is GLFW's, loaded with it, and this file names no X11 type.
[[noreturn]] int on_x_connection_lost(void*) {
  static constexpr char kLine[] = "Error: lost the connection to the X server\n";
  (void)!::write(2, kLine, sizeof kLine - 1);
  ::_exit(1);
}

void install_x_connection_handler() {
  using IoErrorHandler = int (*)(void*);
  using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
  if (void* sym = ::dlsym(RTLD_DEFAULT, "XSetIOErrorHandler")) {
    reinterpret_cast<SetIoErrorHandler>(sym)(on_x_connection_lost);
  }
}

// Opens the window, its OpenGL context and the ImGui context with the theme, the fonts and both
// backends, recording each step in `shell` so that a failure releases what was set up.
std::expected<void, WindowError> open_shell(Shell& shell, const std::string& app_name, const WindowOptions& options) {
  g_glfw_error.clear();
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() != GLFW_TRUE) {
    return std::unexpected(WindowError{with_glfw_error("could not start the window system")});
  }
  shell.glfw = true;
  install_x_connection_handler();

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
  shell.window = glfwCreateWindow(static_cast<int>(options.width), static_cast<int>(options.height),
                                  options.title.c_str(), nullptr, nullptr);
  if (shell.window == nullptr) {
    return std::unexpected(WindowError{with_glfw_error("could not open the window")});
  }
  set_window_icon(shell.window);
  glfwMakeContextCurrent(shell.window);
  glfwSwapInterval(1);

  // Installed before the ImGui backend, which chains to them.
  glfwSetCursorPosCallback(shell.window, on_cursor);
  glfwSetMouseButtonCallback(shell.window, on_button);
  glfwSetScrollCallback(shell.window, on_scroll);
  glfwSetKeyCallback(shell.window, on_key);
  glfwSetCharCallback(shell.window, on_char);
  glfwSetWindowFocusCallback(shell.window, on_focus);
  glfwSetFramebufferSizeCallback(shell.window, on_size);
  glfwSetWindowRefreshCallback(shell.window, on_refresh);
  glfwSetWindowContentScaleCallback(shell.window, on_scale);

  IMGUI_CHECKVERSION();
  shell.imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // No imgui.ini, no log file: the shell stores nothing between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ui::apply_theme(ImGui::GetStyle());
  if (auto fonts = build_fonts(shell.window); !fonts) {
    return std::unexpected(WindowError{fonts.error()});
  }
  if (!ImGui_ImplGlfw_InitForOpenGL(shell.window, true)) {
    return std::unexpected(WindowError{"could not connect the user interface to the window"});
  }
  // The backend's key callback (which chains to on_key), behind the hold of quick taps.
  glfwSetKeyCallback(shell.window, on_key_held_for_a_frame);
  shell.platform = true;
  if (!ImGui_ImplOpenGL3_Init("#version 130")) {
    return std::unexpected(WindowError{with_glfw_error("could not set up OpenGL 3 rendering")});
  }
  shell.renderer = true;
  set_wake_ready(true);
  return {};
}

// Draws frames until the user closes the window: while there is input at the display's pace,
// otherwise slowly. Fails only when the fonts cannot be rebuilt (new content scale, new characters).
std::expected<void, WindowError> run_frames(Shell& shell, FrameCallback& frame) {
  mark_active();
  double interval = kDefaultFrameInterval;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor); mode != nullptr && mode->refreshRate > 0) {
      interval = 1.0 / mode->refreshRate;
    }
  }
  double last_frame = 0.0;
  while (glfwWindowShouldClose(shell.window) == GLFW_FALSE) {
    // Moving: the next frame one display interval after the last (swapping alone does not pace
    // the loop where the driver ignores the swap interval). At rest: wait for an event, which
    // input, a resize or a worker's result (wake_window) sends.
    const double now = glfwGetTime();
    const bool moving = g_frame_requested || now < g_active_until;
    g_frame_requested = false;
    double wait = kRestWait;
    if (moving) {
      wait = last_frame + interval - now;
    } else if (ImGui::GetIO().WantTextInput) {
      wait = kBlinkWait;
    }
    if (wait > 0.0) {
      glfwWaitEventsTimeout(wait);
    } else {
      glfwPollEvents();
    }
    last_frame = glfwGetTime();
    // Between frames: a new content scale, characters that the last frames' texts brought, or
    // a new text zoom.
    if (g_scale_changed || ui::atlas_outdated()) {
      g_scale_changed = false;
      if (auto fonts = build_fonts(shell.window); !fonts) return std::unexpected(WindowError{fonts.error()});
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    to_logical_points(shell.window);
    ImGui::NewFrame();
    frame();
    ImGui::Render();
    release_held_keys(shell.window);

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(shell.window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(shell.window);
  }
  return {};
}

}  // namespace

void request_frame() noexcept { g_frame_requested = true; }

void wake_window() noexcept {
  const std::lock_guard lock(g_wake_mutex);
  if (g_wake_ready) glfwPostEmptyEvent();
}

std::expected<void, WindowError> run_window(const std::string& app_name, const WindowOptions& options,
                                            std::move_only_function<FrameCallback()> create) {
  Shell shell;
  if (auto opened = open_shell(shell, app_name, options); !opened) return opened;
  FrameCallback frame = create();
  auto ran = run_frames(shell, frame);
  // The application goes with the window, before the context it draws into.
  frame = nullptr;
  return ran;
}

}  // namespace vantrel::desktop
