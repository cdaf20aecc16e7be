// Process entry: opens the window with a fresh App from the environment; command-line
// arguments are not read.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/window.h"

namespace {

// A core file or a debugger attached by another program of this user would hold the decrypted
// files and the bearer token: the process is not dumpable (which also keeps ptrace and
// /proc/<pid>/mem to root) and may write no core, not even after raising its own soft limit.
void keep_memory_out_of_dumps() {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

int main() {
  using namespace vantrel::desktop;
  keep_memory_out_of_dumps();
  const WindowOptions options{.title = "Vantrel Desktop", .width = 960.0f, .height = 640.0f};
  auto shown = run_window("Vantrel Desktop", options,
                          [] { return FrameCallback([app = App::from_environment()]() mutable { app.update(); }); });
  if (!shown) {
    std::string line = shown.error().description;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "Error: %s\n", line.c_str());
    return 1;
  }
  return 0;
}
