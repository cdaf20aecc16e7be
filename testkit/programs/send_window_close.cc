// Asks an X11 window to close the way a window manager does, with a WM_DELETE_WINDOW client
// message, so the application sees an ordinary close request (destroying the window from
// outside would make Xlib end the process with an error instead).
// Usage: send_window_close <window id>. Exit status 0 when the message was sent.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Xlib is loaded at run time: the window system library is there wherever the window runs,
// and the test helpers need not link against it.
template <class F>
F symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: send_window_close <window id>\n");
    return 2;
  }
  char* rest = nullptr;
  const unsigned long window = std::strtoul(argv[1], &rest, 0);
  if (rest == argv[1] || *rest != '\0' || window == 0) {
    std::fprintf(stderr, "send_window_close: not a window id: %s\n", argv[1]);
    return 2;
  }
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) {
    std::fprintf(stderr, "send_window_close: %s\n", dlerror());
    return 1;
  }
  auto open_display = symbol<Display* (*)(const char*)>(x11, "XOpenDisplay");
  auto intern_atom = symbol<Atom (*)(Display*, const char*, Bool)>(x11, "XInternAtom");
  auto send_event = symbol<Status (*)(Display*, Window, Bool, long, XEvent*)>(x11, "XSendEvent");
  auto sync = symbol<int (*)(Display*, Bool)>(x11, "XSync");
  auto close_display = symbol<int (*)(Display*)>(x11, "XCloseDisplay");
  if (!open_display || !intern_atom || !send_event || !sync || !close_display) {
    std::fprintf(stderr, "send_window_close: libX11 lacks a needed function\n");
    return 1;
  }
  Display* display = open_display(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "send_window_close: cannot open the display\n");
    return 1;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = send_event(display, window, False, NoEventMask, &event);
  sync(display, False);
  close_display(display);
  dlclose(x11);
  return sent != 0 ? 0 : 1;
}
